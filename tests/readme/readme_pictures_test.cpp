// The pictures of the README, rendered from the workbench's display cells:
// the status panel after an index build, and the record editor.  Each run
// re-renders its picture and compares it with the one in docs/pictures/;
// QX_UPDATE_PICTURES=1 writes them anew instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/harness.h"
#include "platform/cp437.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCellWidth = 10, kCellHeight = 19;

// The PC's sixteen text colours.
const char *const kPalette[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                  "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                  "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

std::string xml_text(const std::string &cells) {
    std::string out;
    for (unsigned char c : cells) {
        const uint32_t cp = pl_cp437_to_unicode(c);
        if (cp == '&') out += "&amp;";
        else if (cp == '<') out += "&lt;";
        else if (cp == '>') out += "&gt;";
        else {
            char utf8[4];
            out.append(utf8, pl_utf8_encode(cp == 0 ? ' ' : cp, utf8));
        }
    }
    return out;
}

// The screen as SVG: per row, one rectangle and one text for each run of
// cells of one attribute (the blink bit is not shown).
std::string render_svg(const e2e::Run &run) {
    const int width = e2e::COLS * kCellWidth, height = e2e::ROWS * kCellHeight;
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) +
                      "\" font-family=\"DejaVu Sans Mono, Consolas, monospace\" font-size=\"16\">\n";
    for (int r = 0; r < e2e::ROWS; ++r) {
        for (int c = 0; c < e2e::COLS;) {
            const uint8_t attr = run.attr[r][c];
            int end = c;
            while (end < e2e::COLS && run.attr[r][end] == attr) ++end;
            const int x = c * kCellWidth, y = r * kCellHeight, w = (end - c) * kCellWidth;
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
                   std::to_string(w) + "\" height=\"" + std::to_string(kCellHeight) + "\" fill=\"" +
                   kPalette[(attr >> 4) & 7] + "\"/>\n";
            const std::string cells = run.text[r].substr(static_cast<size_t>(c), static_cast<size_t>(end - c));
            // Each run of non-blank characters on its own, every character
            // at its cell's column, so that no font's advance and no
            // renderer's handling of blanks can shift the columns.
            const std::string blank(" \0", 2);
            for (size_t i = cells.find_first_not_of(blank); i != std::string::npos;) {
                size_t stop = cells.find_first_of(blank, i);
                if (stop == std::string::npos) stop = cells.size();
                std::string xs;
                for (size_t k = i; k < stop; ++k)
                    xs += (k > i ? " " : "") + std::to_string(x + static_cast<int>(k) * kCellWidth);
                svg += "<text x=\"" + xs + "\" y=\"" + std::to_string(y + 14) + "\" fill=\"" + kPalette[attr & 15] +
                       "\">" + xml_text(cells.substr(i, stop - i)) + "</text>\n";
                i = cells.find_first_not_of(blank, stop);
            }
            c = end;
        }
    }
    return svg + "</svg>\n";
}

std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the workbench on a copy of the demo files until it waits after the
// keys, and compares (or writes) the picture.
void picture(const char *name, const char *keys) {
    e2e::Folder folder(name);
    for (const char *file : {"CUSTOMER.DBF", "ORDERS.DBF", "NOTES.DBF", "NOTES.DBT"})
        fs::copy_file(fs::path(QX_SOURCE_DIR) / "demo" / file, folder.path / file);
    const e2e::Run run = e2e::run_child(keys, nullptr, folder.path.c_str());
    ASSERT_TRUE(run.waited_for_key()) << run.status << "\n" << run.screen();
    const std::string svg = render_svg(run);
    const fs::path stored = fs::path(QX_SOURCE_DIR) / "docs" / "pictures" / (std::string(name) + ".svg");
    if (std::getenv("QX_UPDATE_PICTURES") != nullptr) {
        fs::create_directories(stored.parent_path());
        std::ofstream(stored, std::ios::binary) << svg;
    }
    EXPECT_EQ(read_file(stored), svg) << stored << " is stale: run the test with QX_UPDATE_PICTURES=1\n"
                                      << run.screen();
}

TEST(ReadmePictures, StatusPanelAfterAnIndexBuild) {
    picture("index-build", "Enter \"customer\" Enter Alt-I \"i\" Enter \"names\" Enter \"NAME\" Enter \"0\" Enter "
                           "\"0\" Enter");
}

TEST(ReadmePictures, RecordEditor) {
    picture("record-editor", "Enter \"customer\" Enter Alt-I \"i\" Enter \"names\" Enter \"NAME\" Enter \"0\" Enter "
                             "\"0\" Enter Esc Alt-D \"t\" Enter Esc Alt-X \"e\" Enter");
}

}  // namespace
