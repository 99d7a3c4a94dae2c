// The XML document model on any text: parse, walk every node and its attributes, search, select,
// write, read the written text again (it must give the same tree) and free.
#include "fuzz_support.h"

#include "foundation/ansi_string_stream.h"
#include "foundation/xml_document.h"

#include <QBuffer>
#include <QList>

namespace {

// Every node in document order with its depth, without recursion (the tree may be very deep).
QByteArray Outline(const IXMLDomNode& root, bool withAttributes) {
    QByteArray out;
    QList<const IXMLDomNode*> pending;
    if (root.childNodes())
        for (qsizetype i = root.childNodes()->Length() - 1; i >= 0; --i) pending.append(root.childNodes()->GetItem(int(i)));
    while (!pending.isEmpty()) {
        const IXMLDomNode* node = pending.takeLast();
        out += QByteArray::number(node->Indent()) + '|' + node->namespaceURI() + '|' + node->nodeName() + '|' +
               node->nodeValue() + '|';
        TIEDXMLAttributes* attributes = node->Attributes();
        for (int i = 0; i < attributes->Length(); ++i) {
            const TXMLAttributeItem item = attributes->Get_Item(i);
            if (withAttributes) out += item.nodeName + '=' + item.nodeValue + ';';
            FUZZ_CHECK(node->getAttribute(item.nodeName).size() <= attributes->Buffer().size(), item.nodeName);
        }
        out += '\n';
        if (node->childNodes())
            for (qsizetype i = node->childNodes()->Length() - 1; i >= 0; --i)
                pending.append(node->childNodes()->GetItem(int(i)));
    }
    return out;
}

// The written text; empty when the tree is too deep to be written (EWriteError).
QByteArray Written(const IXMLDomDocument& doc, bool& refused) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    refused = false;
    try {
        doc.SaveToStream(buffer);
    } catch (const EWriteError&) {
        refused = true;
        FUZZ_CHECK(buffer.data().isEmpty(), buffer.data().left(100));
    }
    return buffer.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MarkGuiThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = FuzzBytes(data, size);
    auto doc = std::make_unique<IXMLDomDocument>();
    doc->loadXML(text);
    // Attribute values are written as they were read, without escaping: a double quote inside one
    // reads differently, which the writer's layout accepts.
    const bool withAttributes = !text.contains('"');
    const QByteArray outline = Outline(*doc->RootNode(), withAttributes);

    if (IXMLDomNode* first = doc->firstChild()) {
        first->Search("a", 1 << 30, 0);
        first->Search("A", 1 << 30, schPartial | schExcludeSelf);
        for (IXMLDomNode* n = first; n; n = n->nextSibling()) n->Xml();
        const QByteArray masks[] = {"a", "x:a/*", "//aws:Contents/*", "", "/*"};
        for (const QByteArray& mask : masks) {
            const std::unique_ptr<IXMLDomNodeList> list = doc->selectNodes(mask);
            for (const IXMLDomNode* node : *list) FUZZ_CHECK(node->Indent() >= 2, mask);
        }
    }

    // What the writer produced must read back to the same tree, as long as the first reading
    // trusted the text. (Entity text inside raw values may legitimately read differently.)
    bool refused = false;
    const QByteArray written = Written(*doc, refused);
    if (!refused && doc->parseError.Reason.isEmpty() && !text.contains('&') && !text.contains('!') &&
        !text.contains('\0')) {
        IXMLDomDocument again;
        again.loadXML(written);
        const QByteArray outlineAgain = Outline(*again.RootNode(), withAttributes);
        FUZZ_CHECK(outlineAgain == outline, outline + "\n----\n" + outlineAgain);
        bool refusedAgain = false;
        if (withAttributes) FUZZ_CHECK(Written(again, refusedAgain) == written, written);
    }
    doc.reset();
    return 0;
}
