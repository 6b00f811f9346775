// The streaming engine behind every rewrite: text goes through in blocks of any size and comes
// out in one pass, so a document of any length needs only a small, fixed amount of memory.
//
//   DocumentRewriter:  Utf8LineReader -> PlaceholderRewriter -> LineBreakWriter -> ByteSink
//   rewrite_text:                        PlaceholderRewriter -> StringSink
//
// The visible parts are the sinks, Utf8LineReader, DocumentRewriter and rewrite_text; the stages
// in between live in `detail`.
#pragma once

#include "placeholder_rules.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace pradelix {

// The size of the blocks a document is read in: small enough that every stage's buffer stays
// in the processor's cache and on the heap's free lists, large enough that calls are few.
inline constexpr std::size_t engineBlockSize = 64 * 1024;

class ByteSink {
public:
    virtual void write(std::string_view bytes) = 0;

protected:
    ~ByteSink() = default;
};

class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void write(std::string_view bytes) override { out_.append(bytes); }

private:
    std::string& out_;
};

enum class LineBreak { Lf, CrLf };

constexpr LineBreak line_break_for(HostFamily host) {
    return host == HostFamily::Windows ? LineBreak::CrLf : LineBreak::Lf;
}

namespace detail {

// Collects what a stage makes of one write and hands it on as one write, so that the stages
// after it see few large pieces; a single piece goes on without being copied.
class Gather {
public:
    void add(std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        if (single_.empty() && buffer_.empty()) {
            single_ = piece;
            return;
        }
        if (!single_.empty()) {
            buffer_.append(single_);
            single_ = {};
        }
        buffer_.append(piece);
    }
    void flush(ByteSink& next) {
        if (!single_.empty()) {
            next.write(single_);
            single_ = {};
        } else if (!buffer_.empty()) {
            next.write(buffer_);
            buffer_.clear();
        }
    }

private:
    std::string_view single_; // valid until flush: it points into the caller's bytes
    std::string buffer_;
};

// Replaces every occurrence of a pattern, left to right and without overlap, in a stream cut
// anywhere. Holds back at most pattern.size() - 1 bytes: the tail that may begin a match.
class LiteralReplacer final : public ByteSink {
public:
    LiteralReplacer(std::string_view pattern, std::string_view replacement, ByteSink& next);
    void write(std::string_view bytes) override;
    void finish(); // passes on what was held back

private:
    void scan(std::string_view bytes); // bytes follow an empty carry_
    std::string_view pattern_;
    std::string_view replacement_;
    ByteSink& next_;
    std::string carry_;  // a proper prefix of pattern_ not yet passed on
    std::string joined_; // scratch for matches that straddle two writes
    Gather out_;
};

// The two replacements of a rule in order; the second sees what the first inserted.
class PlaceholderRewriter final : public ByteSink {
public:
    PlaceholderRewriter(const PlaceholderRule& rule, std::string_view movieName,
                        std::string_view moviefilepath, ByteSink& next);
    void write(std::string_view bytes) override { name_.write(bytes); }
    void finish();

private:
    std::string escapedName_;
    std::string movieLocation_;
    LiteralReplacer location_;
    LiteralReplacer name_;
};

// Writes each "\n" in the chosen form.
class LineBreakWriter final : public ByteSink {
public:
    LineBreakWriter(LineBreak form, ByteSink& next) : form_(form), next_(next) {}
    void write(std::string_view bytes) override;

private:
    LineBreak form_;
    ByteSink& next_;
    Gather out_;
};

} // namespace detail

// Checks that the bytes are strict UTF-8 (no overlong forms, surrogates, code points above
// U+10FFFF or truncated sequences) and turns CR LF and lone CR into "\n".
class Utf8LineReader {
public:
    explicit Utf8LineReader(ByteSink& next) : next_(next) {}

    // False once invalid bytes were seen; error_offset() then tells where.
    bool feed(std::string_view bytes);
    bool finish(); // false if the input ends inside a sequence
    std::uint64_t error_offset() const { return errorOffset_; }

private:
    bool fail(std::uint64_t offset);
    // Passes on a sequence completed from the previous block, then valid text, with CR LF and
    // lone CR turned into "\n".
    void pass_on(std::string_view completed, std::string_view text);
    ByteSink& next_;
    std::string unified_;        // a block with its line breaks unified, when it had any CR
    std::uint64_t consumed_ = 0; // bytes fed before the current block
    std::uint64_t errorOffset_ = 0;
    bool failed_ = false;
    bool afterCr_ = false;          // the last byte passed on was a CR turned into "\n"
    unsigned char pending_[4] = {}; // the start of a sequence cut by the block's end
    unsigned pendingSize_ = 0;
};

// A whole conversion as the document sees it: strict UTF-8 in, the rule applied, line breaks
// in the host's form out (those in the movie's name included).
class DocumentRewriter {
public:
    DocumentRewriter(HostFamily host, const PlaceholderRule& rule, std::string_view movieName,
                     std::string_view moviefilepath, ByteSink& out);
    bool feed(std::string_view bytes) { return reader_.feed(bytes); }
    bool finish();
    std::uint64_t error_offset() const { return reader_.error_offset(); }

private:
    detail::LineBreakWriter lineBreaks_;
    detail::PlaceholderRewriter placeholders_;
    Utf8LineReader reader_;
};

// Replaces every namePlaceholder by the (escaped) movie name, then every locationPlaceholder
// by locationPrefix + quote_movie_path(moviefilepath). Line breaks are left as they are.
std::string rewrite_text(std::string_view text, const PlaceholderRule& rule,
                         std::string_view movieName, std::string_view moviefilepath);

} // namespace pradelix
