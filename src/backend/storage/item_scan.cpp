/*
 * Walks a folder's directory entries and hands the valid stored items to a callback, one at a
 * time. The name is tested before the file is opened: UTF-8, then the suffix, then the id. Trouble
 * with a single item skips that item, while trouble with the folder or the listing itself ends the
 * pass with a failure, possibly after some items were already handed out.
 */
#include "backend/storage/item_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "backend/storage/receives.hpp"
#include "platform/entry.hpp"

namespace brindlecap::storage {

namespace {

// The lead byte gives the number of continuation bytes and the top bits, and each continuation
// byte adds six more. C3 A9 starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1FU;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0FU;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07U;
        } else {
            return false;
        }
        // The remainder includes the lead byte, so a lone C3 at the end (1 <= 1) is refused before
        // text[i + k] could read past the view.
        if (text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3FU);
        }
        static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to
        // 0, below the 0x80 that two bytes must reach.
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Status scan_items(const std::filesystem::path& folder,
                  const std::function<void(OpenedItem&)>& use) {
    // The folder is checked once and every item is opened relative to that very folder, so an
    // item's canonical path is the folder's followed by its plain name (no link is followed).
    auto opened = platform::open_folder(folder);
    if (!opened || !same_path_components(opened->canonical, folder)) {
        return fail(kStorageMessage);
    }
    // The directory stream takes over the descriptor it is given and closes it, so it gets a
    // duplicate; the original stays open for opening items relative to the folder.
    int listing_fd = ::fcntl(opened->file.fd(), F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) {
        return fail(kStorageMessage);
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd));
    if (!dir) {
        ::close(listing_fd);
        return fail(kStorageMessage);
    }
    constexpr std::string_view kSuffix = ".blc";
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared each round because the calls below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return fail(kStorageMessage);
            }
            return {};
        }
        std::string_view name(entry->d_name);
        if (!valid_utf8(name)) {
            continue;
        }
        if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
            continue;
        }
        std::string_view stem = name.substr(0, name.size() - kSuffix.size());
        if (!valid_item_id(stem)) {
            continue;
        }
        auto file = platform::open_regular_file_at(opened->file, entry->d_name);
        if (!file) {
            continue;
        }
        auto item = read_receipt(std::move(*file), stem);
        if (!item) {
            continue;
        }
        use(*item);
    }
}

}  // namespace brindlecap::storage
