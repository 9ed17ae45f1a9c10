// The page's icons, from its icon set: constant SVG texts only.
import { Download, FileText, HardDrive, Mail, Play, Shield, Trash2, UserPlus, Users } from 'lucide-static';

export const DOWNLOAD_ICON: string = Download;
export const TRASH_ICON: string = Trash2;
export const PLAY_ICON: string = Play;
export const FILE_ICON: string = FileText;

// The placeholders of the markup, by their data-icon word.
const PLACEHOLDER_ICONS: Readonly<Record<string, string>> = {
  brand: Mail,
  friend: UserPlus,
  group: Users,
  storage: HardDrive,
  shield: Shield,
};

// Fills every empty `[data-icon]` placeholder under `root` with its icon.
export function paintIcons(root: ParentNode = document): void {
  for (const placeholder of root.querySelectorAll<HTMLElement>('[data-icon]')) {
    const svg = PLACEHOLDER_ICONS[placeholder.dataset.icon ?? ''];
    if (svg && !placeholder.firstElementChild) placeholder.innerHTML = svg;
  }
}
