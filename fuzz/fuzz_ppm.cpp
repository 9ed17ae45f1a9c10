// Arbitrary bytes as FFmpeg's PPM output of a picked picture: the reader must never crash, and a
// picture it accepts is the header's width and height followed by exactly the input's pixels.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "backend/avatar/ppm.hpp"

namespace avatar = brindlecap::avatar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto image = avatar::picked_image_from_ppm(text);
    if (image) {
        if (image->size() < 4)
            std::abort();
        std::size_t width = (*image)[0] | ((*image)[1] << 8);
        std::size_t height = (*image)[2] | ((*image)[3] << 8);
        std::size_t pixels = width * height * 3;
        if (width < 1 || width > avatar::kMaxSide || height < 1 || height > avatar::kMaxSide ||
            image->size() != 4 + pixels || pixels > size ||
            std::memcmp(image->data() + 4, data + size - pixels, pixels) != 0) {
            std::abort();
        }
    }

    // The first line as one number: what reads back from its decimal form.
    auto number = avatar::parse_ppm_number(text.substr(0, text.find('\n')));
    if (number && avatar::parse_ppm_number(std::to_string(*number)) != number)
        std::abort();
    return 0;
}
