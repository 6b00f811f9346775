// Throughput of the rewrite engine in memory on generated templates of two kinds, from 1 KB to
// 100 MB:
//   - Japanese: mixed line breaks, a line of Japanese text and a placeholder pair in every clip
//     of about 400 bytes (what bench/compare.sh converts with the macOS rule);
//   - AsciiCrLf: what editing applications write on Windows, mostly ASCII with CR LF after
//     nearly every line, a lone LF and a lone CR every four clips, a few 2-, 3- and 4-byte
//     characters and a placeholder pair in every clip (converted with the Windows rule).
// Each kind runs under both hosts' rules; the pairs above are the ones the goals are set for.
//
//   engine_benchmark --benchmark_filter='/100000000'   # the 100 MB figures only
#include "rewrite_engine.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace pradelix;

class CountingSink final : public ByteSink {
public:
    void write(std::string_view bytes) override { size += bytes.size(); }
    std::size_t size = 0;
};

enum class Kind { Japanese, AsciiCrLf };

std::string make_template(Kind kind, std::size_t size) {
    static const std::string japanese =
        "    <clipitem id=\"clip-1\">\r\n"
        "      <name>QuibrelBoardMovie.mov</name>\n"
        "      <comment>カット割り: 映像と音声を揃える</comment>\r\n"
        "      <file id=\"file-1\"><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>\r"
        "      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate></file>\r\n"
        "      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n"
        "    </clipitem>\r\n";
    // Four clips; the same text as bench/compare.sh generates.
    static const std::string ascii = [] {
        std::string clips;
        const char* comments[] = {"Take 1</comment>\r\n",
                                  "Caf\xC3\xA9 \xE2\x80\x93 take 2 \xF0\x9F\x8E\xAC</comment>\r\n",
                                  "Take 3</comment>\n", "Take 4</comment>\r"};
        for (const char* comment : comments) {
            clips += "    <clipitem id=\"clip-1\">\r\n"
                     "      <name>QuibrelBoardMovie.mov</name>\r\n"
                     "      <duration>240</duration>\r\n"
                     "      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>\r\n"
                     "      <file id=\"file-1\"><pathurl>file:///Users/Documents/QuibrelBoard.mov"
                     "</pathurl></file>\r\n"
                     "      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n"
                     "      <comment>";
            clips += comment;
            clips += "    </clipitem>\r\n";
        }
        return clips;
    }();
    const std::string& clip = kind == Kind::Japanese ? japanese : ascii;
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmeml>\r\n";
    while (text.size() + clip.size() < size) {
        text += clip;
    }
    text.resize(size, ' ');
    return text;
}

void BM_DocumentRewriter(benchmark::State& state, Kind kind, HostFamily host) {
    const std::string text = make_template(kind, static_cast<std::size_t>(state.range(0)));
    const PlaceholderRule rule = placeholder_rule(host, DocumentKind::Xml).value();
    constexpr std::size_t block = engineBlockSize;
    for (auto _ : state) {
        CountingSink sink;
        DocumentRewriter rewriter(host, rule, "cut 1.mov", "C:/Users/me/cut 1.mov", sink);
        for (std::size_t pos = 0; pos < text.size(); pos += block) {
            rewriter.feed(std::string_view(text).substr(pos, block));
        }
        rewriter.finish();
        benchmark::DoNotOptimize(sink.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

void BM_RewriteText(benchmark::State& state) {
    const std::string text =
        make_template(Kind::Japanese, static_cast<std::size_t>(state.range(0)));
    const PlaceholderRule rule = placeholder_rule(HostFamily::Darwin, DocumentKind::Xml).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rewrite_text(text, rule, "cut 1.mov", "/Users/me/cut 1.mov"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}

} // namespace

int main(int argc, char** argv) {
    struct Case {
        const char* name;
        Kind kind;
        HostFamily host;
    };
    const Case cases[] = {
        {"BM_DocumentRewriter/Japanese_macOS", Kind::Japanese, HostFamily::Darwin},
        {"BM_DocumentRewriter/Japanese_Windows", Kind::Japanese, HostFamily::Windows},
        {"BM_DocumentRewriter/AsciiCrLf_Windows", Kind::AsciiCrLf, HostFamily::Windows},
        {"BM_DocumentRewriter/AsciiCrLf_macOS", Kind::AsciiCrLf, HostFamily::Darwin},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name, BM_DocumentRewriter, c.kind, c.host)
            ->RangeMultiplier(10)
            ->Range(1000, 100'000'000)
            ->Complexity(benchmark::oN);
    }
    benchmark::RegisterBenchmark("BM_RewriteText", BM_RewriteText)
        ->RangeMultiplier(10)
        ->Range(1000, 10'000'000)
        ->Complexity(benchmark::oN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
