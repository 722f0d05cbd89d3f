// Entry texts as Rich Text Format: the parser with a sink that keeps what it
// is handed, the plain text of an entry, and the entry view's document built
// from the text (Qt, offscreen).
#include "reader/rtf.h"
#include "ui/rtf.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class CountingSink : public reader::RtfSink {
public:
    void Text(const std::u16string& run, const reader::RtfCharState&) override { units += run.size(); }
    void Paragraph(reader::RtfAlign, const reader::RtfCharState&) override { ++paragraphs; }
    void End(reader::RtfAlign) override { ++ends; }
    size_t units = 0;
    size_t paragraphs = 0;
    int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CountingSink sink;
    reader::RtfParser parser(text);
    parser.Run(sink);
    // The text ends once, and never makes more units than it has bytes and
    // twice its \u words could give.
    if (sink.ends != 1 || sink.units > size * 2 + 2) std::abort();
    reader::RtfPlainText(text);
    reader::EntryPlainText(text);
    QTextDocument doc;
    ui::RtfReader::Read(text, doc);
    ui::RtfReader::PlainText(text);
    return 0;
}
