// What the lab keeps of what a program prints: a bounded head and tail, and
// the lines counted as they stream past, so that a program that prints
// without end neither fills the lab's memory nor hides its last line.
#pragma once

#include <fmt/core.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace racelab {

// What the lab keeps of a stream: a demo prints a few lines, and a run that
// prints without end must not fill the lab's memory.
struct Kept {
    std::size_t head, tail;
};
// A run's, measured or forced: its head and its tail, around a note of what
// was cut.
constexpr Kept kept_of_a_run{64 << 10, 64 << 10};
// A line longer than this is no result line; what is kept of it says so.
constexpr std::size_t longest_line = 4096;

// What a stream carried, kept within its bounds, and its lines counted as
// they stream past, so that the last line is found however much came first.
class Capture {
  public:
    explicit Capture(Kept kept) : kept_(kept) {}
    void add(const char *data, std::size_t size)
    {
        total_ += size;
        const std::size_t to_head = std::min(size, kept_.head - head_.size());
        head_.append(data, to_head);
        if (kept_.tail != 0) {
            tail_.append(data + to_head, size - to_head);
            if (tail_.size() > 2 * kept_.tail)
                tail_.erase(0, tail_.size() - kept_.tail);
        }
        for (const char *at = data, *end = data + size; at < end;) {
            const char *newline = static_cast<const char *>(std::memchr(at, '\n', end - at));
            append_to_line(at, (newline ? newline : end) - at);
            if (!newline)
                break;
            newlines_++;
            previous_ = std::move(line_);
            line_.clear();
            at = newline + 1;
        }
    }
    // The head and the tail, and between them how much was left out.
    std::string text() const
    {
        const std::size_t tail = std::min(tail_.size(), kept_.tail);
        const std::size_t cut = total_ - head_.size() - tail;
        if (cut == 0 || kept_.tail == 0)
            return head_ + tail_;
        return head_ + fmt::format("\n[racelab: {} bytes not kept]\n", cut) +
               tail_.substr(tail_.size() - tail);
    }
    std::size_t lines() const
    {
        return newlines_ + (line_.empty() ? 0 : 1);
    }
    const std::string &last_line() const
    {
        return line_.empty() ? previous_ : line_;
    }

  private:
    void append_to_line(const char *data, std::size_t size)
    {
        if (line_.size() > longest_line)
            return;
        line_.append(data, std::min(size, longest_line + 1 - line_.size()));
        if (line_.size() > longest_line)
            line_.replace(longest_line, std::string::npos, "...");
    }
    Kept kept_;
    std::string head_, tail_;
    std::size_t total_ = 0, newlines_ = 0;
    std::string line_, previous_; // the line in progress, and the one before
};

} // namespace racelab
