// Cutting -f's standard input into lines and reading each one as a command.
#include "caller_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command_line.h"

namespace
{

// Of the line being read, what is kept until its end tells whether it is too long: as many
// bytes as a command may have, a carriage return ending it, and one byte more.
constexpr size_t kept_of_line = longest_line + 2;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether the line is "hide", with blanks (and a carriage return at the end) around it.
bool says_hide(const std::string &text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && (blank(text[end - 1]) || text[end - 1] == '\r'))
        --end;
    return text.compare(begin, end - begin, "hide") == 0;
}

} // namespace

void LineCutter::add(const char *bytes, size_t count)
{
    const char *end = bytes + count;
    while (bytes < end) {
        const char *newline = static_cast<const char *>(std::memchr(bytes, '\n', end - bytes));
        const char *stop = newline != nullptr ? newline : end;
        const auto length = static_cast<size_t>(stop - bytes);
        started = started || length > 0;
        if (!current.too_long) {
            const size_t room = kept_of_line - current.text.size();
            current.text.append(bytes, std::min(length, room));
            if (current.text.size() == kept_of_line)
                cut_current();
        }
        bytes = stop;
        if (newline != nullptr) {
            end_line();
            ++bytes;
        }
    }
}

void LineCutter::finish()
{
    if (started)
        end_line();
}

std::deque<InputLine> LineCutter::take()
{
    std::deque<InputLine> taken;
    taken.swap(complete);
    return taken;
}

void LineCutter::end_line()
{
    // One byte over the limit is the line's carriage return, or a line too long.
    if (!current.too_long && current.text.size() > longest_line && current.text.back() != '\r')
        cut_current();
    complete.push_back(std::move(current));
    current = InputLine{};
    started = false;
    if (complete.size() > waiting_lines)
        complete.pop_front();
}

void LineCutter::cut_current()
{
    current.text.resize(shown_of_long_line);
    current.too_long = true;
}

AreaCommand read_area_command(const InputLine &line, bool negative_positions)
{
    const AreaCommand bad{AreaCommand::Kind::bad, {}};
    const std::string &text = line.text;
    if (line.too_long || text.find('\0') != std::string::npos)
        return bad;
    if (says_hide(text))
        return {AreaCommand::Kind::hide, {}};
    Rect area{};
    const char *at = text.c_str();
    if (!read_signed_pair(at, "x,", area.left, area.top) || !blank(*at))
        return bad;
    if (!negative_positions && (area.left < 0 || area.top < 0))
        return bad;
    int32_t width = 0;
    int32_t height = 0;
    if (!read_pair(at, width, height))
        return bad;
    area.width = static_cast<uint32_t>(width);
    area.height = static_cast<uint32_t>(height);
    return {AreaCommand::Kind::area, area};
}

std::string shown_line(const InputLine &line)
{
    std::string shown;
    for (const char c : line.text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    if (line.too_long)
        shown += "...";
    return shown;
}
