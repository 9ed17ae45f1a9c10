#include <QtGlobal>

#include "desktop/qt/desktop.hpp"

// The compressed page files and icons, compiled in as the resource bundle "page".
static void init_page_resources() {
    Q_INIT_RESOURCE(page);
}

namespace brindlecap::fw {

EmbeddedPage embedded_page() {
    init_page_resources();
    return EmbeddedPage{":/page"};
}

}  // namespace brindlecap::fw
