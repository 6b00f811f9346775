// Throughput of the rewrite engine on generated templates, from 1 KB to 100 MB.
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

// An interchange document with mixed line breaks, Japanese text and a placeholder pair in
// every clip, about 400 bytes per clip.
std::string make_template(std::size_t size) {
    static const std::string clip =
        "    <clipitem id=\"clip-1\">\r\n"
        "      <name>QuibrelBoardMovie.mov</name>\n"
        "      <comment>カット割り: 映像と音声を揃える</comment>\r\n"
        "      <file id=\"file-1\"><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>\r"
        "      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate></file>\r\n"
        "      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n"
        "    </clipitem>\r\n";
    std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<xmeml>\r\n";
    while (text.size() + clip.size() < size) {
        text += clip;
    }
    text.resize(size, ' ');
    return text;
}

void BM_DocumentRewriter(benchmark::State& state) {
    const std::string text = make_template(static_cast<std::size_t>(state.range(0)));
    const PlaceholderRule rule = placeholder_rule(HostFamily::Windows, DocumentKind::Xml).value();
    constexpr std::size_t block = engineBlockSize;
    for (auto _ : state) {
        CountingSink sink;
        DocumentRewriter rewriter(HostFamily::Windows, rule, "cut 1.mov", "C:/Users/me/cut 1.mov",
                                  sink);
        for (std::size_t pos = 0; pos < text.size(); pos += block) {
            rewriter.feed(std::string_view(text).substr(pos, block));
        }
        rewriter.finish();
        benchmark::DoNotOptimize(sink.size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DocumentRewriter)
    ->RangeMultiplier(10)
    ->Range(1000, 100'000'000)
    ->Complexity(benchmark::oN);

void BM_RewriteText(benchmark::State& state) {
    const std::string text = make_template(static_cast<std::size_t>(state.range(0)));
    const PlaceholderRule rule = placeholder_rule(HostFamily::Darwin, DocumentKind::Xml).value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rewrite_text(text, rule, "cut 1.mov", "/Users/me/cut 1.mov"));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RewriteText)->RangeMultiplier(10)->Range(1000, 10'000'000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
