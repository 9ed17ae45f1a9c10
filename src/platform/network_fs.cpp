#include "platform/network_fs.hpp"

#include <sys/vfs.h>

#include <cstdint>

namespace brindlecap::platform {

namespace {

constexpr std::uint32_t kNfs = 0x6969;
constexpr std::uint32_t kSmb = 0x517B;
constexpr std::uint32_t kCifs = 0xFF534D42;
constexpr std::uint32_t kSmb2 = 0xFE534D42;
constexpr std::uint32_t kFuse = 0x65735546;

}  // namespace

bool on_network_file_system(const std::filesystem::path& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return true;
    switch (static_cast<std::uint32_t>(info.f_type)) {
        case kNfs:
        case kSmb:
        case kCifs:
        case kSmb2:
        case kFuse:
            return true;
        default:
            return false;
    }
}

}  // namespace brindlecap::platform
