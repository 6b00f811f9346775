#include "rewrite_engine.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace pradelix {

namespace detail {

LiteralReplacer::LiteralReplacer(std::string_view pattern, std::string_view replacement,
                                 ByteSink& next)
    : pattern_(pattern), replacement_(replacement), next_(next) {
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
            scan(bytes.substr(hit + pattern_.size() - held));
        } else {
            out_.add(std::string_view(joined_).substr(0, held));
            scan(bytes);
        }
    }
    out_.flush(next_);
}

void LiteralReplacer::scan(std::string_view bytes) {
    std::size_t pos = 0;
    for (std::size_t hit; (hit = bytes.find(pattern_, pos)) != std::string_view::npos;) {
        out_.add(bytes.substr(pos, hit - pos));
        out_.add(replacement_);
        pos = hit + pattern_.size();
    }
    // Hold back the longest tail that could still grow into a match.
    const std::size_t tail = bytes.size() - pos;
    std::size_t keep = std::min(tail, pattern_.size() - 1);
    for (; keep > 0; --keep) {
        const std::string_view end = bytes.substr(bytes.size() - keep);
        if (end.front() == pattern_.front() && pattern_.starts_with(end)) {
            break;
        }
    }
    out_.add(bytes.substr(pos, tail - keep));
    carry_.assign(bytes.substr(bytes.size() - keep));
}

void LiteralReplacer::finish() {
    if (!carry_.empty()) {
        next_.write(carry_);
        carry_.clear();
    }
}

PlaceholderRewriter::PlaceholderRewriter(const PlaceholderRule& rule, std::string_view movieName,
                                         std::string_view moviefilepath, ByteSink& next)
    : escapedName_(escape_xml(movieName)),
      movieLocation_(std::string(rule.locationPrefix) + quote_movie_path(moviefilepath)),
      location_(rule.locationPlaceholder, movieLocation_, next),
      name_(rule.namePlaceholder, escapedName_, location_) {}

void PlaceholderRewriter::finish() {
    name_.finish();
    location_.finish();
}

void LineBreakWriter::write(std::string_view bytes) {
    if (form_ == LineBreak::Lf) {
        next_.write(bytes);
        return;
    }
    std::size_t pos = 0;
    for (std::size_t lf; (lf = bytes.find('\n', pos)) != std::string_view::npos; pos = lf + 1) {
        out_.add(bytes.substr(pos, lf - pos));
        out_.add("\r\n");
    }
    out_.add(bytes.substr(pos));
    out_.flush(next_);
}

} // namespace detail

namespace {

// What a UTF-8 check found: whole, valid sequences; an invalid byte; or a sequence that the end
// of the available bytes cuts short.
enum class Utf8Check { Valid, Invalid, Truncated };

// Checks the UTF-8 sequence that starts with a non-ASCII byte at p[0], with n bytes available,
// following the well-formed byte sequences table of the Unicode standard.
Utf8Check check_sequence(const unsigned char* p, std::size_t n, std::size_t& length) {
    const unsigned char lead = p[0];
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            lo = 0xA0; // overlong below U+0800
        } else if (lead == 0xED) {
            hi = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            lo = 0x90; // overlong below U+10000
        } else if (lead == 0xF4) {
            hi = 0x8F; // above U+10FFFF
        }
    } else {
        return Utf8Check::Invalid;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= n) {
            return Utf8Check::Truncated;
        }
        const unsigned char c = p[k];
        if (c < lo || c > hi) {
            return Utf8Check::Invalid;
        }
        lo = 0x80;
        hi = 0xBF;
    }
    return Utf8Check::Valid;
}

constexpr std::uint64_t repeat(unsigned char c) {
    return 0x0101010101010101ULL * c;
}

// Finds the first byte that does not start a whole, valid sequence. ASCII is skipped eight bytes
// at a time.
Utf8Check validate(const unsigned char* p, std::size_t n, std::size_t& at) {
    std::size_t i = 0;
    while (i < n) {
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            if (word & repeat(0x80)) {
                break;
            }
        }
        while (i < n && p[i] < 0x80) {
            ++i;
        }
        if (i >= n) {
            break;
        }
        std::size_t length = 0;
        switch (check_sequence(p + i, n - i, length)) {
        case Utf8Check::Valid:
            i += length;
            break;
        case Utf8Check::Invalid:
            at = i;
            return Utf8Check::Invalid;
        case Utf8Check::Truncated:
            at = i;
            return Utf8Check::Truncated;
        }
    }
    at = n;
    return Utf8Check::Valid;
}

} // namespace

bool Utf8LineReader::fail(std::uint64_t offset) {
    failed_ = true;
    errorOffset_ = offset;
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
    std::size_t i = 0;
    std::size_t completed = 0; // bytes of a sequence that the previous block cut in two
    if (pendingSize_ > 0) {
        const std::uint64_t start = consumed_ - pendingSize_;
        const std::size_t take = std::min(sizeof pending_ - pendingSize_, n);
        std::memcpy(pending_ + pendingSize_, p, take);
        std::size_t length = 0;
        switch (check_sequence(pending_, pendingSize_ + take, length)) {
        case Utf8Check::Invalid:
            return fail(start);
        case Utf8Check::Truncated:
            pendingSize_ += static_cast<unsigned>(take);
            consumed_ += n;
            return true;
        case Utf8Check::Valid:
            completed = length;
            i = length - pendingSize_;
            pendingSize_ = 0;
            break;
        }
    } else if (afterCr_ && p[0] == '\n') {
        i = 1; // the LF of a CR LF that the previous block cut in two
    }
    afterCr_ = false;

    std::size_t at = 0;
    const Utf8Check verdict = validate(p + i, n - i, at);
    if (verdict == Utf8Check::Invalid) {
        return fail(consumed_ + i + at);
    }
    pass_on({reinterpret_cast<const char*>(pending_), completed}, bytes.substr(i, at));
    if (verdict == Utf8Check::Truncated) {
        pendingSize_ = static_cast<unsigned>(n - i - at);
        std::memcpy(pending_, p + i + at, pendingSize_);
        afterCr_ = false;
    }
    consumed_ += n;
    return true;
}

void Utf8LineReader::pass_on(std::string_view completed, std::string_view text) {
    const char* cr = static_cast<const char*>(std::memchr(text.data(), '\r', text.size()));
    if (cr == nullptr && completed.empty()) {
        // Nothing to change: the bytes go on as they are.
        if (!text.empty()) {
            next_.write(text);
        }
        return;
    }
    // At most as long as the input: CR LF and CR each become one "\n".
    if (unified_.size() < completed.size() + text.size()) {
        unified_.resize(completed.size() + text.size());
    }
    char* out = unified_.data();
    std::memcpy(out, completed.data(), completed.size());
    std::size_t used = completed.size();
    const char* run = text.data();
    const char* const end = text.data() + text.size();
    while (cr != nullptr) {
        std::memcpy(out + used, run, static_cast<std::size_t>(cr - run));
        used += static_cast<std::size_t>(cr - run);
        out[used++] = '\n';
        run = cr + 1;
        if (run == end) {
            afterCr_ = true;
            break;
        }
        if (*run == '\n') {
            ++run;
        }
        cr = static_cast<const char*>(std::memchr(run, '\r', static_cast<std::size_t>(end - run)));
    }
    std::memcpy(out + used, run, static_cast<std::size_t>(end - run));
    used += static_cast<std::size_t>(end - run);
    next_.write({out, used});
}

bool Utf8LineReader::finish() {
    if (failed_) {
        return false;
    }
    if (pendingSize_ > 0) {
        return fail(consumed_ - pendingSize_);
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
    : lineBreaks_(line_break_for(host), out),
      placeholders_(rule, unify_line_breaks(movieName), moviefilepath, lineBreaks_),
      reader_(placeholders_) {}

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
