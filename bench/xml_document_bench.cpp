// Parse, write and free times of the XML document model for deeply nested and for wide documents:
// each of these must stay linear in the size of the text, whatever its shape.
#include "foundation/basics.h"
#include "foundation/xml_document.h"

#include "bench_main.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <memory>

namespace {

QByteArray DeepText(int levels) { return QByteArray("<a>").repeated(levels); }

QByteArray WideText(int items) {
    QByteArray text = "<r>";
    for (int i = 0; i < items; ++i) text += "<a x=\"1\">v</a>";
    return text + "</r>";
}

void ParseWriteFree(benchmark::State& state, const QByteArray& text) {
    for (auto _ : state) {
        auto doc = std::make_unique<IXMLDomDocument>();
        doc->loadXML(text);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        doc->SaveToStream(buffer);
        benchmark::DoNotOptimize(buffer.data().size());
        doc.reset();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size());
}

void BM_XmlDeepParse(benchmark::State& state) {
    const QByteArray text = DeepText(int(state.range(0)));
    for (auto _ : state) {
        IXMLDomDocument* doc = new IXMLDomDocument;
        doc->loadXML(text);
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
}

void BM_XmlDeepFree(benchmark::State& state) {
    const QByteArray text = DeepText(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        IXMLDomDocument* doc = new IXMLDomDocument;
        doc->loadXML(text);
        state.ResumeTiming();
        delete doc;
    }
}

// The deepest chains are refused by the writer (their indentation alone is quadratic); this is
// the write of a chain that can still be written.
void BM_XmlDeepParseWriteFree(benchmark::State& state) { ParseWriteFree(state, DeepText(int(state.range(0)))); }
void BM_XmlWideParseWriteFree(benchmark::State& state) { ParseWriteFree(state, WideText(int(state.range(0)))); }

}  // namespace

BENCHMARK(BM_XmlDeepParse)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlDeepFree)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlDeepParseWriteFree)->Arg(3'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWideParseWriteFree)->Arg(100'000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    MarkGuiThread();
    return RunBenchmarks(argc, argv);
}
