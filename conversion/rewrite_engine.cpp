#include "rewrite_engine.h"

#include "text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace pradelix {

namespace detail {

void Gather::append(std::string_view piece) {
    if (!buffer_) {
        buffer_.reset(new char[gatherLimit]);
    }
    if (gatherLimit - used_ < piece.size()) {
        next_.write({buffer_.get(), used_});
        used_ = 0;
    }
    std::memcpy(buffer_.get() + used_, piece.data(), piece.size());
    used_ += piece.size();
}

namespace {

// How often a byte turns up in a template's text, roughly: markup, spaces, digits and lower-case
// letters are everywhere, upper-case letters are few, the rarest of them fewest.
int commonness(unsigned char c) {
    static constexpr std::string_view byRarity = "zqxjkvbpygfwmucldrhsnioate";
    if (c >= 'A' && c <= 'Z') {
        return static_cast<int>(byRarity.find(static_cast<char>(c - 'A' + 'a')));
    }
    if (c >= 'a' && c <= 'z') {
        return 60 + static_cast<int>(byRarity.find(static_cast<char>(c)));
    }
    if ((c >= '0' && c <= '9') || c >= 0x80) {
        return 50;
    }
    if (std::string_view(" \t\r\n<>/=\".:-_").find(static_cast<char>(c)) !=
        std::string_view::npos) {
        return 90;
    }
    return 40;
}

} // namespace

std::size_t LiteralReplacer::key_for(std::string_view pattern, std::string_view elsewhere) {
    std::size_t best = 0;
    int bestScore = 0;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const auto c = static_cast<unsigned char>(pattern[at]);
        const int score =
            commonness(c) + (elsewhere.find(pattern[at]) == std::string_view::npos ? 0 : 100);
        if (at == 0 || score < bestScore) {
            best = at;
            bestScore = score;
        }
    }
    return best;
}

LiteralReplacer::LiteralReplacer(std::string_view pattern, std::string_view replacement,
                                 ByteSink& next, std::string_view elsewhere)
    : pattern_(pattern), replacement_(replacement), keyAt_(key_for(pattern, elsewhere)),
      key_(pattern.empty() ? '\0' : pattern[keyAt_]), out_(next) {
    assert(!pattern_.empty());
    carry_.reserve(pattern_.size());
}

void LiteralReplacer::write(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t held = carry_.size();
    const std::size_t reach = pattern_.size() - 1;
    if (held == 0) {
        scan(bytes);
    } else if (bytes.size() < reach) {
        // Too short to settle the held bytes: scan them together with the new ones.
        joined_.assign(carry_).append(bytes);
        carry_.clear();
        scan(joined_);
    } else {
        // A match that starts in the held bytes ends within the first `reach` new bytes.
        joined_.assign(carry_).append(bytes.substr(0, reach));
        carry_.clear();
        const std::size_t hit = joined_.find(pattern_);
        if (hit < held) {
            out_.add(std::string_view(joined_).substr(0, hit));
            out_.add(replacement_);
            ++replaced_;
            scan(bytes.substr(hit + pattern_.size() - held));
        } else {
            out_.add(std::string_view(joined_).substr(0, held));
            scan(bytes);
        }
    }
    out_.flush();
}

void LiteralReplacer::scan(std::string_view bytes) {
    const char* const begin = bytes.data();
    const std::size_t n = bytes.size();
    const std::size_t m = pattern_.size();
    std::size_t pos = 0;       // the first byte not yet handed on
    std::size_t from = keyAt_; // where to look for the key of the next match
    // Every match at or after pos has its key at or after pos + keyAt_, so trying the places of
    // the key in order finds the leftmost match.
    while (from < n) {
        const auto* key = static_cast<const char*>(std::memchr(begin + from, key_, n - from));
        if (key == nullptr) {
            break;
        }
        const auto start = static_cast<std::size_t>(key - begin) - keyAt_;
        if (start + m > n) {
            break; // no whole match fits any more
        }
        if (std::memcmp(begin + start, pattern_.data(), m) == 0) {
            out_.add(bytes.substr(pos, start - pos));
            out_.add(replacement_);
            ++replaced_;
            pos = start + m;
            from = pos + keyAt_;
        } else {
            from = start + keyAt_ + 1;
        }
    }
    // Hold back the longest tail that could still grow into a match: it starts at the leftmost
    // place among the last m - 1 bytes where the rest of the bytes begin the pattern.
    std::size_t keep = 0;
    for (std::size_t at = std::max(pos, n - std::min(n, m - 1)); at < n; ++at) {
        const auto* first = static_cast<const char*>(std::memchr(begin + at, pattern_[0], n - at));
        if (first == nullptr) {
            break;
        }
        at = static_cast<std::size_t>(first - begin);
        if (std::memcmp(first, pattern_.data(), n - at) == 0) {
            keep = n - at;
            break;
        }
    }
    out_.add(bytes.substr(pos, n - pos - keep));
    carry_.assign(bytes.substr(n - keep));
}

void LiteralReplacer::finish() {
    out_.add(carry_);
    out_.flush();
    carry_.clear();
}

namespace {

std::string with_line_breaks(std::string text, LineBreak form) {
    if (form == LineBreak::CrLf) {
        for (std::size_t lf = text.find('\n'); lf != std::string::npos;
             lf = text.find('\n', lf + 2)) {
            text.insert(lf, 1, '\r');
        }
    }
    return text;
}

} // namespace

PlaceholderRewriter::PlaceholderRewriter(const PlaceholderRule& rule, std::string_view movieName,
                                         std::string_view moviefilepath, ByteSink& next,
                                         LineBreak nameBreaks)
    : escapedName_(with_line_breaks(escape_xml(movieName), nameBreaks)),
      movieLocation_(std::string(rule.locationPrefix) + quote_movie_path(moviefilepath)),
      // Each key is a byte unlikely to be found in what is not a match: the location placeholder
      // next to every name placeholder, the movie's name next to every location placeholder.
      location_(rule.locationPlaceholder, movieLocation_, next, escapedName_),
      name_(rule.namePlaceholder, escapedName_, location_, rule.locationPlaceholder) {
    // Line breaks are in their final form before the replacements, which is only the same as
    // replacing first while no placeholder holds a line break.
    assert(rule.namePlaceholder.find_first_of("\r\n") == std::string_view::npos);
    assert(rule.locationPlaceholder.find_first_of("\r\n") == std::string_view::npos);
}

void PlaceholderRewriter::finish() {
    name_.finish();
    location_.finish();
}

} // namespace detail

namespace {

constexpr std::uint64_t repeat(unsigned char c) {
    return 0x0101010101010101ULL * c;
}

// Eight bytes as a number whose lowest byte is the first, whatever the machine's byte order.
std::uint64_t load8(const unsigned char* p) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, p, 8);
    } else {
        for (int k = 7; k >= 0; --k) {
            word = word << 8 | p[k];
        }
    }
    return word;
}

// The bytes the checking loop must stop at: any byte of a multibyte sequence, and the bytes of
// a line break that may need changing. With LF out that is every CR; with CR LF out every byte
// below 14 (CR, LF, and the tab and a few control characters, which are stepped over). The high
// bit of each such byte is set, exactly for the first one: a subtraction's borrow marks only
// bytes after it.
template <LineBreak form>
std::uint64_t stops(std::uint64_t word) {
    if constexpr (form == LineBreak::Lf) {
        return (word | ((word ^ repeat('\r')) - repeat(1))) & repeat(0x80);
    } else {
        return (word | (word - repeat(14))) & repeat(0x80);
    }
}

template <LineBreak form>
bool is_stop(unsigned char c) {
    return c >= 0x80 || (form == LineBreak::Lf ? c == '\r' : c < 14);
}

// The first stop at or after i, or n; sixteen bytes at a time.
template <LineBreak form>
std::size_t next_stop(const unsigned char* p, std::size_t i, std::size_t n) {
    for (; i + 16 <= n; i += 16) {
        const std::uint64_t first = stops<form>(load8(p + i));
        const std::uint64_t second = stops<form>(load8(p + i + 8));
        if ((first | second) != 0) {
            return i + (first != 0 ? static_cast<std::size_t>(std::countr_zero(first)) / 8
                                   : 8 + static_cast<std::size_t>(std::countr_zero(second)) / 8);
        }
    }
    while (i < n && !is_stop<form>(p[i])) {
        ++i;
    }
    return i;
}

// Checks p[at, n) and hands the text from `from` on through out with its line breaks in the
// chosen form; a change ends the run of unchanged text there. On return, at is n, or the first
// byte that does not start a whole, valid sequence; text before `from` has been handed on.
template <LineBreak form>
Utf8Check check_block(const unsigned char* p, std::size_t n, std::size_t& at, std::size_t& from,
                      detail::Gather& out, bool& afterCr) {
    const auto text = [p](std::size_t begin, std::size_t end) {
        return std::string_view(reinterpret_cast<const char*>(p) + begin, end - begin);
    };
    std::size_t i = at;
    for (;;) {
        i = next_stop<form>(p, i, n);
        if (i == n) {
            break;
        }
        const unsigned char c = p[i];
        if (c >= 0x80) {
            do {
                std::size_t length = 0;
                const Utf8Check verdict = check_utf8_sequence(p + i, n - i, length);
                if (verdict != Utf8Check::Valid) {
                    at = i;
                    return verdict;
                }
                i += length;
            } while (i < n && p[i] >= 0x80);
        } else if (c == '\r') {
            const bool pair = i + 1 < n && p[i + 1] == '\n';
            if constexpr (form == LineBreak::Lf) {
                // CR LF loses its CR; a lone CR becomes LF.
                out.add(text(from, i));
                if (!pair) {
                    out.add("\n");
                }
                from = i + 1;
            } else if (!pair && i + 1 < n) {
                out.add(text(from, i + 1)); // a lone CR gains an LF
                out.add("\n");
                from = i + 1;
            }
            afterCr = i + 1 == n; // the next block tells whether an LF follows
            i += pair ? 2 : 1;
        } else if (form == LineBreak::CrLf && c == '\n') {
            // Not the LF of a CR LF, which the CR steps over.
            out.add(text(from, i));
            out.add("\r");
            from = i;
            ++i;
        } else {
            ++i; // a tab or another control character
        }
    }
    at = n;
    return Utf8Check::Valid;
}

} // namespace

bool Utf8LineReader::fail(std::uint64_t offset) {
    failed_ = true;
    errorOffset_ = offset;
    out_.discard();
    return false;
}

bool Utf8LineReader::feed(std::string_view bytes) {
    if (failed_) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t at = 0;   // the next byte to check
    std::size_t from = 0; // the first byte not yet handed on
    if (pendingSize_ > 0) {
        const std::uint64_t start = consumed_ - pendingSize_;
        const std::size_t take = std::min(sizeof pending_ - pendingSize_, n);
        std::memcpy(pending_ + pendingSize_, p, take);
        std::size_t length = 0;
        switch (check_utf8_sequence(pending_, pendingSize_ + take, length)) {
        case Utf8Check::Invalid:
            return fail(start);
        case Utf8Check::Truncated:
            pendingSize_ += static_cast<unsigned>(take);
            consumed_ += n;
            return true;
        case Utf8Check::Valid:
            out_.add({reinterpret_cast<const char*>(pending_), length});
            at = from = length - pendingSize_;
            pendingSize_ = 0;
            break;
        }
    } else if (afterCr_) {
        // The CR that ended the previous block went on as "\n" (LF out) or as itself (CR LF out).
        if (p[0] == '\n') {
            at = 1;
            from = form_ == LineBreak::Lf ? 1 : 0;
        } else if (form_ == LineBreak::CrLf) {
            out_.add("\n");
        }
    }
    afterCr_ = false;

    const Utf8Check verdict = form_ == LineBreak::Lf
                                  ? check_block<LineBreak::Lf>(p, n, at, from, out_, afterCr_)
                                  : check_block<LineBreak::CrLf>(p, n, at, from, out_, afterCr_);
    if (verdict == Utf8Check::Invalid) {
        return fail(consumed_ + at);
    }
    out_.add(bytes.substr(from, at - from));
    out_.flush();
    if (verdict == Utf8Check::Truncated) {
        pendingSize_ = static_cast<unsigned>(n - at);
        std::memcpy(pending_, p + at, pendingSize_);
    }
    consumed_ += n;
    return true;
}

bool Utf8LineReader::finish() {
    if (failed_) {
        return false;
    }
    if (pendingSize_ > 0) {
        return fail(consumed_ - pendingSize_);
    }
    if (afterCr_ && form_ == LineBreak::CrLf) {
        afterCr_ = false;
        out_.add("\n");
        out_.flush();
    }
    return true;
}

namespace {

// CR LF and lone CR as "\n", so that line breaks in an inserted name take the host's form too.
std::string unify_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        }
    }
    return out;
}

} // namespace

DocumentRewriter::DocumentRewriter(HostFamily host, const PlaceholderRule& rule,
                                   std::string_view movieName, std::string_view moviefilepath,
                                   ByteSink& out)
    : placeholders_(rule, unify_line_breaks(movieName), moviefilepath, out,
                    rules_for(host).lineBreak),
      reader_(placeholders_, rules_for(host).lineBreak) {}

bool DocumentRewriter::finish() {
    if (!reader_.finish()) {
        return false;
    }
    placeholders_.finish();
    return true;
}

std::string rewrite_text(std::string_view text, const PlaceholderRule& rule,
                         std::string_view movieName, std::string_view moviefilepath) {
    std::string result;
    result.reserve(text.size());
    StringSink sink(result);
    detail::PlaceholderRewriter rewriter(rule, movieName, moviefilepath, sink);
    rewriter.write(text);
    rewriter.finish();
    return result;
}

} // namespace pradelix
