/*
 * Drives external X programs as child processes and turns their printed text or dump files into
 * regions, pixels and window records. The display comes first: its constructor waits for the
 * server's number, and the resulting name goes to each later tool call and to the window manager.
 * Queries keep no cache, so a result describes the screen only at the time of the call. Image work
 * runs in two steps, from the dump's bytes to a pixel array and from that to connected colour
 * areas. A tool that fails or prints something unexpected yields an empty, false or shortened
 * result rather than an exception raised here.
 */
#include "VirtualDisplay.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ProcessRunner.h"
#include "TestText.h"
#include "WaitUntil.h"

namespace {

const std::filesystem::path kServer = "/usr/bin/Xvfb";
const std::filesystem::path kWindowInfo = "/usr/bin/xwininfo";
const std::filesystem::path kScreenDump = "/usr/bin/xwd";
const std::filesystem::path kPointer = "/usr/bin/xdotool";
const std::filesystem::path kProperties = "/usr/bin/xprop";
const std::filesystem::path kWindowManager = "/usr/bin/openbox";

// The caller must make sure that four bytes exist from `at`. The cast to unsigned char matters:
// where char is signed, a byte 0xFF would otherwise widen to 0xFFFFFFFF and overwrite the higher
// bytes already gathered.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The lowest set bit's place and the mask's width, for a channel mask.
int shiftOf(std::uint32_t mask)
{
    // A mask of 0xFF00 gives 8. An empty mask gives 0, because the loop's first test keeps it from
    // shifting zero forever.
    int shift = 0;
    while (mask != 0 && (mask & 1U) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Each channel is compared on its own and the limit is inclusive: with a tolerance of 3, a red of
// 100 matches 97 to 103.
bool near(const ScreenColour& a, const ScreenColour& b, int tolerance)
{
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

}  // namespace

std::string missingDisplayTool()
{
    for (const auto& tool : {kServer, kWindowInfo, kScreenDump, kPointer}) {
        // X_OK also turns down a file that exists but cannot be executed by this user.
        if (::access(tool.c_str(), X_OK) != 0) {
            return tool.string();
        }
    }
    return {};
}

std::string missingWindowManagerTool()
{
    if (std::string tool = missingDisplayTool(); !tool.empty()) {
        return tool;
    }
    for (const auto& tool : {kProperties, kWindowManager}) {
        if (::access(tool.c_str(), X_OK) != 0) {
            return tool.string();
        }
    }
    return {};
}

std::optional<ScreenImage> readXwdImage(const std::string& bytes)
{
    // The header: 25 big-endian 32-bit fields, then the window's name.
    constexpr std::size_t kFields = 25;
    // This check comes before any field is read; the highest index used below is 19, which ends at
    // byte 80 of these 100.
    if (bytes.size() < kFields * 4) {
        return std::nullopt;
    }
    const auto field = [&bytes](std::size_t index) { return bigEndian32(bytes, index * 4); };
    const std::uint32_t headerSize = field(0);
    const std::uint32_t version = field(1);
    const std::uint32_t format = field(2);  // 2: ZPixmap
    const std::uint32_t width = field(4);
    const std::uint32_t height = field(5);
    const std::uint32_t byteOrder = field(7);
    const std::uint32_t bitsPerPixel = field(11);  // 24 (packed) or 32
    const std::uint32_t bytesPerLine = field(12);
    const std::uint32_t visualClass = field(13);  // 4 TrueColor, 5 DirectColor
    const std::uint32_t redMask = field(14);
    const std::uint32_t greenMask = field(15);
    const std::uint32_t blueMask = field(16);
    const std::uint32_t colourCount = field(19);
    // The size limits keep the 32-bit product below from overflowing (16384 * 4 is 65536), and
    // with a width of at least 1 they make bytesPerLine non-zero, which the later division by it
    // needs.
    if (version != 7 || format != 2 || (visualClass != 4 && visualClass != 5) || width == 0 || height == 0 ||
        width > 16384 || height > 16384 || (bitsPerPixel != 24 && bitsPerPixel != 32) ||
        bytesPerLine < width * (bitsPerPixel / 8)) {
        return std::nullopt;
    }
    // The pixels follow the header, whose stated size includes the window's name, and the colour
    // table of 12 bytes an entry. Testing `start` first keeps the unsigned subtraction from
    // wrapping, and dividing avoids a large product. A 1400x1000 screen with 5600 bytes a line
    // needs 5,600,000 bytes after `start`.
    const std::size_t start = std::size_t{headerSize} + std::size_t{colourCount} * 12;
    if (start > bytes.size() || (bytes.size() - start) / bytesPerLine < height) {
        return std::nullopt;
    }
    ScreenImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(std::size_t{width} * height);
    const int redShift = shiftOf(redMask);
    const int greenShift = shiftOf(greenMask);
    const int blueShift = shiftOf(blueMask);
    const std::size_t pixelSize = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by bytesPerLine, not by width times pixel size, as a line may end in
        // padding.
        const std::size_t row = start + std::size_t{y} * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + row + std::size_t{x} * pixelSize);
            std::uint32_t value = 0;
            // Puts the pixel's bytes together in the file's order, whatever the order of this
            // machine. The bytes 10 20 30 (hex) become 0x302010 with the least significant first,
            // and 0x102030 otherwise.
            for (std::size_t i = 0; i < pixelSize; ++i) {
                const std::size_t place = byteOrder == 0 ? i : pixelSize - 1 - i;  // 0: least significant first
                value |= std::uint32_t{p[i]} << (8 * place);
            }
            // With a red mask of 0xFF0000 and a shift of 16, the value 0x336699 gives a red of
            // 0x33, or 51. Channels are not scaled: a five-bit mask would give 0 to 31.
            image.pixels[std::size_t{y} * width + x] = ScreenColour{static_cast<int>((value & redMask) >> redShift),
                                                                    static_cast<int>((value & greenMask) >> greenShift),
                                                                    static_cast<int>((value & blueMask) >> blueShift)};
        }
    }
    return image;
}

namespace {

// One connected area of pixels near the colour (four-neighbour) and how many
// pixels it has.
struct ColourArea {
    ScreenRegion region;
    std::size_t count = 0;
};

// The area of pixels near the colour that holds (x, y), an unseen pixel near
// it; marks the area's pixels seen.
ColourArea floodArea(const ScreenImage& image, ScreenColour colour, int tolerance, int x, int y,
                     std::vector<bool>& seen)
{
    ColourArea area{{x, y, x, y}, 0};
    ScreenRegion& region = area.region;
    // A pixel is marked when it is put on the pending list, not when it is taken off. Otherwise
    // two neighbours could both add it and `count` would be too high. The explicit list also keeps
    // a large area from using up the call stack, as recursion could.
    seen[image.index(x, y)] = true;
    std::vector<std::pair<int, int>> pending{{x, y}};
    while (!pending.empty()) {
        const auto [px, py] = pending.back();
        pending.pop_back();
        ++area.count;
        region.left = std::min(region.left, px);
        region.right = std::max(region.right, px);
        region.top = std::min(region.top, py);
        region.bottom = std::max(region.bottom, py);
        for (const auto& [nx, ny] : {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}}) {
            // This must come before index(), where a negative coordinate would turn into a huge
            // unsigned number.
            if (nx < 0 || ny < 0 || nx >= image.width || ny >= image.height) {
                continue;
            }
            const std::size_t next = image.index(nx, ny);
            if (!seen[next] && near(image.pixels[next], colour, tolerance)) {
                seen[next] = true;
                pending.emplace_back(nx, ny);
            }
        }
    }
    return area;
}

// A 100x30 area has a box of 3000 and needs 1500 matching pixels. A 60x30 area fails whatever its
// count, since the width must exceed twice the height.
bool isFilledCapsule(const ColourArea& area)
{
    const ScreenRegion& region = area.region;
    const std::size_t box = static_cast<std::size_t>(region.width()) * static_cast<std::size_t>(region.height());
    return region.height() >= 20 && region.width() > 2 * region.height() && area.count * 2 >= box;
}

}  // namespace

std::vector<ScreenRegion> filledCapsules(const ScreenImage& image, ScreenColour colour, int tolerance)
{
    std::vector<ScreenRegion> capsules;
    // Shared by all the floods of this scan, so that an area is measured once, from its topmost
    // row's leftmost pixel. That starting pixel also sets the order of the result.
    std::vector<bool> seen(image.pixels.size(), false);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::size_t index = image.index(x, y);
            if (seen[index] || !near(image.pixels[index], colour, tolerance)) {
                continue;
            }
            const ColourArea area = floodArea(image, colour, tolerance, x, y, seen);
            if (isFilledCapsule(area)) {
                capsules.push_back(area.region);
            }
        }
    }
    return capsules;
}

VirtualDisplay::VirtualDisplay(const std::filesystem::path& folder, int width, int height)
    : folder_(folder)
{
    const auto numberFile = folder_ / "xvfb-display";
    // With -displayfd 1 the server chooses a free number itself and writes it to its standard
    // output; the wait below looks for it in numberFile.
    server_.emplace(kServer,
                    std::vector<std::string>{"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0",
                                             std::to_string(width) + "x" + std::to_string(height) + "x24"},
                    numberFile);
    if (server_->pid() <= 0) {
        return;
    }
    std::string number;
    eventually([&] {
        const std::string text = readFile(numberFile);
        // The line feed shows that the number is complete. Without this test a read halfway
        // through "12\n" could be taken for display 1.
        if (text.ends_with('\n')) {
            number = text.substr(0, text.size() - 1);
        }
        // A server that has ended will write no number, so there is no point in waiting any
        // longer; name_ then stays empty.
        return !number.empty() || processHasEnded(server_->pid());
    });
    if (!number.empty()) {
        name_ = ":" + number;
    }
}

VirtualDisplay::~VirtualDisplay()
{
    // Asks the server to quit and gives it up to five seconds, while server_ still exists; members
    // are destroyed only after this body.
    if (server_ && server_->pid() > 0) {
        server_->signal(SIGTERM);
        eventually([this] { return processHasEnded(server_->pid()); }, std::chrono::seconds(5));
    }
}

bool VirtualDisplay::showsWindow(const std::string& title) const
{
    // "IsViewable" means that the window and its ancestors are mapped. When no window has the
    // title the phrase is not printed, and the answer is false.
    const ProcessResult window = runProcess(kWindowInfo, {"-display", name_, "-name", title}, std::chrono::seconds(5));
    return window.standardOutput.find("Map State: IsViewable") != std::string::npos;
}

std::vector<ShownWindow> VirtualDisplay::shownWindows() const
{
    // Lines such as:  0x200014 "Test History": ("Kelvane" "Kelvane")  560x400+520+400  +520+400
    const ProcessResult tree =
        runProcess(kWindowInfo, {"-display", name_, "-root", "-children"}, std::chrono::seconds(5));
    std::vector<ShownWindow> windows;
    std::istringstream lines(tree.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        const auto id = line.find("0x");
        const auto open = line.find('"');
        // Looks for a quote followed by a colon, so that a title with quotes inside it is not cut
        // at the first of them. Lines without a quoted title, such as the one for the root window,
        // are skipped.
        const auto close = open == std::string::npos ? std::string::npos : line.find("\":", open + 1);
        if (id == std::string::npos || close == std::string::npos || id > open) {
            continue;
        }
        ShownWindow window;
        window.id = line.substr(id, line.find(' ', id) - id);
        window.title = line.substr(open + 1, close - open - 1);
        int width = 0;
        int height = 0;
        int x = 0;
        int y = 0;
        // Starts behind the title, so that a title that looks like a geometry is not read as one.
        // The word must give all four numbers; a bare "+520+400" does not.
        std::istringstream words(line.substr(close));
        for (std::string word; words >> word;) {
            if (std::sscanf(word.c_str(), "%dx%d+%d+%d", &width, &height, &x, &y) == 4) {
                break;
            }
        }
        if (width <= 0 || height <= 0) {
            continue;
        }
        // The edges are inclusive, hence the -1: 560x400+520+400 becomes left 520, top 400, right
        // 1079, bottom 799.
        window.region = ScreenRegion{x, y, x + width - 1, y + height - 1};
        // The list of children also names unmapped windows and does not show their state, so each
        // one is asked for separately.
        const ProcessResult info =
            runProcess(kWindowInfo, {"-display", name_, "-id", window.id}, std::chrono::seconds(5));
        if (info.standardOutput.find("Map State: IsViewable") != std::string::npos) {
            windows.push_back(std::move(window));
        }
    }
    return windows;
}

std::optional<ScreenImage> VirtualDisplay::capture() const
{
    // Each capture overwrites the same file, so two captures of one display must not run at the
    // same time.
    const auto file = folder_ / "screen.xwd";
    const ProcessResult dump = runProcess(kScreenDump, {"-display", name_, "-root", "-silent", "-out", file.string()},
                                          std::chrono::seconds(5));
    if (dump.exitCode != 0) {
        return std::nullopt;
    }
    return readXwdImage(readFile(file));
}

// The move and the click go in one xdotool run, in that order. True means that xdotool succeeded,
// not that a window reacted.
bool VirtualDisplay::click(int x, int y) const
{
    // xdotool takes its display from the environment only.
    const ProcessResult clicked = runProcess(
        "/usr/bin/env",
        {"DISPLAY=" + name_, kPointer.string(), "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
        std::chrono::seconds(5));
    return clicked.exitCode == 0;
}

bool VirtualDisplay::pressKeys(const std::string& keys) const
{
    // `keys` is passed as one argument, so it stands for one key or one combination such as
    // "ctrl+comma", not for a text to type.
    const ProcessResult typed =
        runProcess("/usr/bin/env", {"DISPLAY=" + name_, kPointer.string(), "key", keys}, std::chrono::seconds(5));
    return typed.exitCode == 0;
}

bool VirtualDisplay::typeKeys(const std::string& windowId, const std::string& keys) const
{
    // --sync makes xdotool wait until the window has the focus before it goes on to the keys;
    // without it they could reach the window focused before.
    const ProcessResult typed = runProcess(
        "/usr/bin/env", {"DISPLAY=" + name_, kPointer.string(), "windowfocus", "--sync", windowId, "key", keys},
        std::chrono::seconds(5));
    return typed.exitCode == 0;
}

namespace {

// The window ids a property of WINDOW type lists, as xprop prints them:
// "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600003".
std::vector<std::string> windowIds(const std::string& text)
{
    std::vector<std::string> ids;
    // xprop prints no '#' for a property that is not set, which gives an empty list.
    const auto hash = text.find('#');
    if (hash == std::string::npos) {
        return ids;
    }
    std::istringstream words(text.substr(hash + 1));
    for (std::string word; words >> word;) {
        if (word.ends_with(',')) {
            word.pop_back();
        }
        // "0x0" is the null window, as _NET_ACTIVE_WINDOW holds when no window is active, so it is
        // not reported as an id.
        if (word.starts_with("0x") && word != "0x0") {
            ids.push_back(word);
        }
    }
    return ids;
}

// The number after "<label>:" in xwininfo's text.
std::optional<int> infoNumber(const std::string& text, const std::string& label)
{
    const auto at = text.find(label + ":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // atoi skips the spaces after the colon, so "Width: 560" gives 560. Text that is not a number
    // gives 0, not nullopt.
    return std::atoi(text.c_str() + at + label.size() + 1);
}

}  // namespace

// Only the display's name is copied, so the display must outlive this object for its calls to
// work. Declared after the display, it is destroyed first, and openbox can quit while the server
// still runs. A display without a name starts nothing and manages() stays false.
WindowManager::WindowManager(const VirtualDisplay& display, const std::filesystem::path& folder)
    : display_(display.name())
{
    if (display_.empty()) {
        return;
    }
    process_.emplace("/usr/bin/env",
                     std::vector<std::string>{"DISPLAY=" + display_, kWindowManager.string(), "--sm-disable"},
                     folder / "openbox.log");
    if (process_->pid() <= 0) {
        return;
    }
    // An EWMH manager sets _NET_SUPPORTING_WM_CHECK on the root window once it is in charge. The
    // wait also stops when the process ends, so that case has to be ruled out again afterwards.
    manages_ = eventually([&] {
                   const ProcessResult check =
                       runProcess(kProperties, {"-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"},
                                  std::chrono::seconds(5));
                   return !windowIds(check.standardOutput).empty() || processHasEnded(process_->pid());
               }) &&
               !processHasEnded(process_->pid());
}

WindowManager::~WindowManager()
{
    if (process_ && process_->pid() > 0) {
        process_->signal(SIGTERM);
        eventually([this] { return processHasEnded(process_->pid()); }, std::chrono::seconds(5));
    }
}

std::string WindowManager::activeWindow() const
{
    const ProcessResult active =
        runProcess(kProperties, {"-display", display_, "-root", "_NET_ACTIVE_WINDOW"}, std::chrono::seconds(5));
    const std::vector<std::string> ids = windowIds(active.standardOutput);
    // The property names at most one active window, so the first id is enough.
    return ids.empty() ? std::string() : ids.front();
}

std::vector<ManagedWindow> WindowManager::windows() const
{
    const ProcessResult stacking =
        runProcess(kProperties, {"-display", display_, "-root", "_NET_CLIENT_LIST_STACKING"}, std::chrono::seconds(5));
    std::vector<std::string> ids = windowIds(stacking.standardOutput);
    std::reverse(ids.begin(), ids.end());  // the list runs from the bottom up
    std::vector<ManagedWindow> windows;
    for (const std::string& id : ids) {
        const ProcessResult info = runProcess(kWindowInfo, {"-display", display_, "-id", id}, std::chrono::seconds(5));
        // Leaves out minimised windows, and also one that closed after the list was read, since
        // its query prints no map state.
        if (info.standardOutput.find("Map State: IsViewable") == std::string::npos) {
            continue;
        }
        // The absolute position is needed because the manager puts the window inside its frame,
        // and a relative one would be counted from there.
        const auto x = infoNumber(info.standardOutput, "Absolute upper-left X");
        const auto y = infoNumber(info.standardOutput, "Absolute upper-left Y");
        const auto width = infoNumber(info.standardOutput, "Width");
        const auto height = infoNumber(info.standardOutput, "Height");
        if (!x || !y || !width || !height) {
            continue;
        }
        ManagedWindow window;
        window.id = id;
        window.client = ScreenRegion{*x, *y, *x + *width - 1, *y + *height - 1};
        // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 21, 4": left, right, top, bottom.
        const ProcessResult properties = runProcess(
            kProperties, {"-display", display_, "-id", id, "_NET_FRAME_EXTENTS", "_NET_WM_STATE", "WM_NORMAL_HINTS"},
            std::chrono::seconds(5));
        // These stay zero when the window has no frame extents, and the frame then equals the
        // client area.
        int left = 0;
        int right = 0;
        int top = 0;
        int bottom = 0;
        if (const auto extents = properties.standardOutput.find("_NET_FRAME_EXTENTS(CARDINAL) = ");
            extents != std::string::npos) {
            // 31 is the length of the text searched for, so reading starts at the first number.
            // With extents 1, 1, 21, 4, a client from (521, 421) to (1080, 820) gets a frame from
            // (520, 400) to (1081, 824).
            std::sscanf(properties.standardOutput.c_str() + extents + 31, "%d, %d, %d, %d", &left, &right, &top,
                        &bottom);
        }
        window.frame = ScreenRegion{window.client.left - left, window.client.top - top, window.client.right + right,
                                    window.client.bottom + bottom};
        window.above = properties.standardOutput.find("_NET_WM_STATE_ABOVE") != std::string::npos;
        if (const auto minimum = properties.standardOutput.find("program specified minimum size: ");
            minimum != std::string::npos) {
            // 32 is again the length of the searched text; "300 by 200" after it sets the two
            // minimums.
            std::sscanf(properties.standardOutput.c_str() + minimum + 32, "%d by %d", &window.minimumWidth,
                        &window.minimumHeight);
        }
        const ProcessResult name = runProcess(
            "/usr/bin/env", {"DISPLAY=" + display_, kPointer.string(), "getwindowname", id}, std::chrono::seconds(5));
        window.title = name.standardOutput;
        // The line feed ends the tool's output and is not part of the title; left in, it would
        // make the comparison in window() fail.
        if (window.title.ends_with('\n')) {
            window.title.pop_back();
        }
        windows.push_back(std::move(window));
    }
    return windows;
}

// Queries all the windows anew and takes the first match, so of several with the same title the
// topmost is returned. The entry can be moved out because the list is a temporary that lives until
// the loop ends.
std::optional<ManagedWindow> WindowManager::window(const std::string& title) const
{
    for (ManagedWindow& window : windows()) {
        if (window.title == title) {
            return std::move(window);
        }
    }
    return std::nullopt;
}
