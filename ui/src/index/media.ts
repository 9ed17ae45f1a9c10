// The page's one instance of each shared media part: window activity, previews, the viewer and
// the media grids. Making them touches nothing; the index entry sets the viewer and the activity
// up, and the accounts entry hands them to the views that draw media.
import { invoke } from '../base/bridge.ts';
import { WindowActivity } from '../views/media/activity.ts';
import { Gallery } from '../views/media/gallery.ts';
import { MediaGrids } from '../views/media/media-grid.ts';
import { Previews } from '../views/media/previews.ts';

export const activity = new WindowActivity();
export const previews = new Previews(activity, (args) => invoke('prepare_media_preview', args));
export const gallery = new Gallery(previews);
export const grids = new MediaGrids(previews, gallery);
