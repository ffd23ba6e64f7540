#pragma once
// The status item's icon: a prism with the light coming in and going out, 18 x 18, stroked in
// black as a template image (the framework draws it in panel-friendly tones).

#include <string_view>

namespace qd {

inline constexpr std::string_view kStatusIconDataUrl =
    "data:image/svg+xml;utf8,"
    "%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%20width%3D%2218%22%20height%3D%"
    "2218%22%20viewBox%3D%220%200%2018%2018%22%3E%3Cpolygon%20points%3D%229%2C2.8%2015.2%2C13.6%"
    "202.8%2C13.6%22%20fill%3D%22none%22%20stroke%3D%22%23000%22%20stroke-width%3D%221.65%22%"
    "20stroke-linejoin%3D%22round%22%2F%3E%3Cpath%20d%3D%22M1.5%209.2L5.8%208.3M11.7%208.9L16.5%"
    "2011.4%22%20fill%3D%22none%22%20stroke%3D%22%23000%22%20stroke-width%3D%221.35%22%20stroke-"
    "linecap%3D%22round%22%2F%3E%3C%2Fsvg%3E";

}  // namespace qd
