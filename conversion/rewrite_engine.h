// The streaming engine behind every rewrite: text goes through in blocks of any size and comes
// out in one pass, so a document of any length needs only a small, fixed amount of memory.
//
//   DocumentRewriter:  Utf8LineReader -> PlaceholderRewriter -> ByteSink
//   rewrite_text:                        PlaceholderRewriter -> StringSink
//
// The reader writes line breaks in the host's form straight away. The placeholders hold no line
// break, so they match the same text in either form, and only a line break in the movie's name
// needs the same change.
//
// The visible parts are the sinks, Utf8LineReader, DocumentRewriter and rewrite_text; the stages
// in between live in `detail`.
#pragma once

#include "placeholder_rules.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pradelix {

// The size of the blocks a document is read in: small enough that every stage's buffer stays
// in the processor's cache, large enough that calls are few (bench/README.md has the figures).
inline constexpr std::size_t engineBlockSize = std::size_t{128} * 1024;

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

namespace detail {

// The most a stage hands on in one write, unless a single piece (a long replacement, a long run
// without changes) is larger: such a piece goes on as it is. However long the movie's name, the
// stages hold no more than this.
inline constexpr std::size_t gatherLimit = std::size_t{64} * 1024;

// Collects what a stage makes of one write and hands it on in few, large writes: a single piece
// goes on without being copied, several are copied into one buffer of at most gatherLimit bytes,
// and a piece of gatherLimit bytes or more goes on by itself.
class Gather {
public:
    explicit Gather(ByteSink& next) : next_(next) {}
    void add(std::string_view piece) {
        if (piece.empty()) {
            return;
        }
        if (piece.size() >= gatherLimit) {
            flush();
            next_.write(piece);
            return;
        }
        if (single_.empty() && used_ == 0) {
            single_ = piece;
            return;
        }
        if (!single_.empty()) {
            append(single_);
            single_ = {};
        }
        append(piece);
    }
    void flush() {
        if (!single_.empty()) {
            next_.write(single_);
            single_ = {};
        } else if (used_ > 0) {
            next_.write({buffer_.get(), used_});
            used_ = 0;
        }
    }
    void discard() {
        single_ = {};
        used_ = 0;
    }

private:
    void append(std::string_view piece); // piece.size() < gatherLimit
    ByteSink& next_;
    std::string_view single_; // valid until flush: it points into the caller's bytes
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// Replaces every occurrence of a pattern, left to right and without overlap, in a stream cut
// anywhere. Holds back at most pattern.size() - 1 bytes: the tail that may begin a match.
// Matches are looked for where the C library's memchr finds the pattern's key, its byte least
// likely in a template's text and, if it can be, absent from `elsewhere`: text that is known
// to be frequent around the matches.
class LiteralReplacer final : public ByteSink {
public:
    LiteralReplacer(std::string_view pattern, std::string_view replacement, ByteSink& next,
                    std::string_view elsewhere = {});
    void write(std::string_view bytes) override;
    void finish();                                       // passes on what was held back
    std::uint64_t replaced() const { return replaced_; } // matches so far

private:
    static std::size_t key_for(std::string_view pattern, std::string_view elsewhere);
    void scan(std::string_view bytes); // bytes follow an empty carry_
    std::string_view pattern_;
    std::string_view replacement_;
    std::size_t keyAt_; // the key's place in the pattern
    char key_;
    std::string carry_;  // a proper prefix of pattern_ not yet passed on
    std::string joined_; // scratch for matches that straddle two writes
    Gather out_;
    std::uint64_t replaced_ = 0;
};

// The two replacements of a rule in order; the second sees what the first inserted. A line break
// in the movie's name is written in nameBreaks' form, as the text around it already is.
class PlaceholderRewriter final : public ByteSink {
public:
    PlaceholderRewriter(const PlaceholderRule& rule, std::string_view movieName,
                        std::string_view moviefilepath, ByteSink& next,
                        LineBreak nameBreaks = LineBreak::Lf);
    void write(std::string_view bytes) override { name_.write(bytes); }
    void finish();
    // How many name placeholders were replaced, and how many location placeholders (counted
    // after the names went in).
    std::uint64_t names() const { return name_.replaced(); }
    std::uint64_t locations() const { return location_.replaced(); }

private:
    std::string escapedName_;
    std::string movieLocation_;
    LiteralReplacer location_;
    LiteralReplacer name_;
};

} // namespace detail

// Checks that the bytes are strict UTF-8 (no overlong forms, surrogates, code points above
// U+10FFFF or truncated sequences) and writes every line break (CR LF, lone CR, lone LF) in the
// chosen form. Text that needs no change goes on as the caller's bytes, without a copy.
class Utf8LineReader {
public:
    explicit Utf8LineReader(ByteSink& next, LineBreak form = LineBreak::Lf)
        : form_(form), out_(next) {}

    // False once invalid bytes were seen; error_offset() then tells where.
    bool feed(std::string_view bytes);
    // False if the input ends inside a sequence. With CR LF out, a CR that ended the input
    // gets its LF here.
    bool finish();
    std::uint64_t error_offset() const { return errorOffset_; }

private:
    bool fail(std::uint64_t offset);
    LineBreak form_;
    detail::Gather out_;
    std::uint64_t consumed_ = 0; // bytes fed before the current block
    std::uint64_t errorOffset_ = 0;
    bool failed_ = false;
    bool afterCr_ = false;          // the block ended with a CR: an LF next belongs to it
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
    // After finish(): how many placeholders of each kind the document held.
    std::uint64_t names_replaced() const { return placeholders_.names(); }
    std::uint64_t locations_replaced() const { return placeholders_.locations(); }

private:
    detail::PlaceholderRewriter placeholders_;
    Utf8LineReader reader_;
};

// Replaces every namePlaceholder by the (escaped) movie name, then every locationPlaceholder
// by locationPrefix + quote_movie_path(moviefilepath). Line breaks are left as they are.
std::string rewrite_text(std::string_view text, const PlaceholderRule& rule,
                         std::string_view movieName, std::string_view moviefilepath);

} // namespace pradelix
