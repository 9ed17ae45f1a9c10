/*
 * Wraps realpath, turning its failure into an empty optional.
 */
#include "platform/real_path.hpp"

#include <cstdlib>
#include <memory>

namespace brindlecap::platform {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
    if (path.empty())
        return std::nullopt;
    // Given a null buffer, realpath allocates the result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::filesystem::path(resolved.get());
}

}  // namespace brindlecap::platform
