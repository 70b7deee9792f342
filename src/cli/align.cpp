// SPDX-License-Identifier: ISC
#include "cli/align.h"

#include <algorithm>
#include <vector>

#include "cli/utf8.h"

namespace qm::cli {

namespace {

constexpr std::size_t kMinimumWidth = 1;
constexpr std::size_t kGap = 2;

struct Line {
  std::vector<std::string_view> cells;  // each ended by a TAB
  std::vector<std::size_t> widths;      // column width of each cell
  std::string_view rest;                // after the last TAB: in no column
  bool ended = false;                   // by a line feed
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    std::size_t end = text.find('\n');
    line.ended = end != std::string_view::npos;
    std::string_view content = text.substr(0, end);
    text.remove_prefix(line.ended ? end + 1 : text.size());
    for (std::size_t tab; (tab = content.find('\t')) != std::string_view::npos;) {
      line.cells.push_back(content.substr(0, tab));
      content.remove_prefix(tab + 1);
    }
    line.rest = content;
    line.widths.assign(line.cells.size(), 0);
    lines.push_back(std::move(line));
  }
  return lines;
}

// A column's block is a run of consecutive lines that all have a cell in it;
// a line with fewer cells ends the block, so blocks of later columns nest
// inside those of earlier ones.
void assignWidths(std::vector<Line>& lines) {
  std::size_t columns = 0;
  for (const Line& line : lines) columns = std::max(columns, line.cells.size());
  for (std::size_t column = 0; column < columns; ++column) {
    for (std::size_t begin = 0; begin < lines.size();) {
      if (lines[begin].cells.size() <= column) {
        ++begin;
        continue;
      }
      std::size_t end = begin;
      std::size_t widest = 0;
      for (; end < lines.size() && lines[end].cells.size() > column; ++end) {
        widest = std::max(widest, countCodePoints(lines[end].cells[column]));
      }
      const std::size_t width = std::max(kMinimumWidth, widest + kGap);
      for (std::size_t i = begin; i < end; ++i) lines[i].widths[column] = width;
      begin = end;
    }
  }
}

}  // namespace

std::string alignColumns(std::string_view text) {
  std::vector<Line> lines = splitLines(text);
  assignWidths(lines);
  std::string out;
  out.reserve(text.size());
  for (const Line& line : lines) {
    for (std::size_t i = 0; i < line.cells.size(); ++i) {
      out += line.cells[i];
      out.append(line.widths[i] - countCodePoints(line.cells[i]), ' ');
    }
    out += line.rest;
    if (line.ended) out += '\n';
  }
  return out;
}

}  // namespace qm::cli
