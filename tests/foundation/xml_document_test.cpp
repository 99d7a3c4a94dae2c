/*
 * Checks an XML document model with GoogleTest: the reader, the attribute list, tree navigation
 * and search, changes to the tree, the writer, files and streams. Most tests build a document from
 * text, flatten it with a small dump helper and compare the result with a literal, so one string
 * pins prefixes, names, raw attributes, values and nesting together. Table-driven tests make a
 * fresh document for each row where earlier state could interfere. The last group repeats the main
 * walks on trees up to a hundred thousand levels deep and twenty thousand nodes wide.
 */
#include "fake_question_host.h"

#include "foundation/ansi_string_stream.h"
#include "foundation/exceptions.h"
#include "foundation/xml_document.h"
#include "test_helpers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One line per node, indented two blanks per level: prefix|name|raw attribute text|value.
void DumpNode(const IXMLDomNode& node, int level, QByteArray& out) {
    // namespaceURI() already ends in its colon and AttrStr() starts with a blank, so an
    // attribute-bearing element reads as "D:|multistatus| xmlns:D=\"DAV:\"|". The four fields stay
    // separate, which shows whether a prefix slipped into the name or attribute text into the
    // value.
    out += QByteArray(2 * level, ' ') + node.namespaceURI() + '|' + node.nodeName() + '|' + node.AttrStr() + '|' +
           node.nodeValue() + '\n';
    // childNodes() is null for a parsed leaf, so it has to be tested before it is dereferenced. An
    // existing but empty list prints the same as no list.
    if (node.childNodes())
        for (const IXMLDomNode* child : *node.childNodes()) DumpNode(*child, level + 1, out);
}

// Starts below RootNode(), so the holder node named "root" does not show and top-level nodes have
// no indentation. A document without nodes gives an empty string.
QByteArray Dump(const IXMLDomDocument& doc) {
    QByteArray out;
    if (doc.RootNode()->childNodes())
        for (const IXMLDomNode* node : *doc.RootNode()->childNodes()) DumpNode(*node, 0, out);
    return out;
}

// The buffer must be open before the call, because writing to a closed device raises EWriteError.
// data() then returns the bytes without reopening or seeking.
QByteArray Saved(const IXMLDomDocument& doc) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    doc.SaveToStream(buffer);
    return buffer.data();
}

// Joins the nodes as name=value with commas, in list order: "Key=k1,Size=1". Prefixes are left
// out, so D:response shows as "response=". An empty list gives an empty string.
QByteArray Names(const IXMLDomNodeList& list) {
    QByteArray out;
    for (const IXMLDomNode* node : list) out += (out.isEmpty() ? "" : ",") + node->nodeName() + '=' + node->nodeValue();
    return out;
}

// ---- Parsing

struct ParseCase {
    const char* what;
    // A QByteArray can carry an explicit length, which the row with a NUL byte needs: 8 bytes of
    // "<a>1</a>", the NUL and 4 bytes of "<b/>" make 13. A plain literal would be cut at the NUL
    // before it reached the reader.
    QByteArray text;
    QByteArray tree;
};

TEST(XmlDocumentParse, BuildsTheTreeTheLenientReaderPromises) {
    // Only a leaf has a value. In "<a>x<b>1</b>y<c>2</c>z</a>" the texts x, y and z beside the
    // children are dropped, while in "<a>x<!-- c -->y</a>" there is no child element and the whole
    // inner text, comment included, becomes the value. References are decoded in leaf values but
    // left alone in attribute text. An end tag closes the innermost open element whatever its
    // name, so "<a><b>1</x></a>" still gives b inside a.
    const ParseCase cases[] = {
        {"declaration, attributes and an entity in a leaf",
         R"(<?xml version="1.0"?><a><b x="1" y="two words">t &amp; u</b></a>)",
         "|?xml| version=\"1.0\"|\n|a||\n  |b| x=\"1\" y=\"two words\"|t & u\n"},
        {"every named and numeric reference",
         "<a>&lt;&gt;&quot;&apos;&amp;&nbsp;&#65;&#x42;&#X43;</a>", "|a||<>\"'& ABC\n"},
        {"an unknown reference stays", "<a>AT&T &bogus;</a>", "|a||AT&T &bogus;\n"},
        {"leaf text is kept raw with its blanks and line breaks", "<a>\r\n  x y \t</a>", "|a||\r\n  x y \t\n"},
        {"a comment in a leaf is part of its value", "<a>x<!-- c -->y</a>", "|a||x<!-- c -->y\n"},
        {"a CDATA section in a leaf stays with its markers", "<a><![CDATA[x<y]]></a>", "|a||<![CDATA[x<y]]>\n"},
        {"a CDATA section holding '>'", "<a><![CDATA[x>y]]></a>", "|a||<![CDATA[x>y]]>\n"},
        {"comments and a doctype make no nodes", "<!DOCTYPE r><!-- top --><r><!--in--><e/></r>",
         "|r||\n  |e||\n"},
        {"a comment holding '>' and '<' is skipped to its end", "<r><!-- a > <b --><c/></r>", "|r||\n  |c||\n"},
        {"a processing instruction inside an element is a child",
         "<a><?pi data x?><b/></a>", "|a||\n  |?pi| data x|\n  |b||\n"},
        {"empty elements with and without a blank", "<a><b/><c /><d x=\"1\"/></a>",
         "|a||\n  |b||\n  |c||\n  |d| x=\"1\"|\n"},
        {"namespace prefixes are split at the first colon",
         R"(<D:multistatus xmlns:D="DAV:"><D:response><D:href>/x</D:href></D:response></D:multistatus>)",
         "D:|multistatus| xmlns:D=\"DAV:\"|\n  D:|response||\n    D:|href||/x\n"},
        {"a second colon stays in the name", "<a:b:c/>", "a:|b:c||\n"},
        {"an element with children keeps an empty value", "<a>x<b>1</b>y<c>2</c>z</a>",
         "|a||\n  |b||1\n  |c||2\n"},
        {"a line break after the name stays in the name", "<a\nx=\"1\" y=\"2\">v</a>", "|a\nx=\"1\"| y=\"2\"|v\n"},
        {"attribute text is trimmed of blanks, TAB, CR and LF", "<a \t x=\"1\"\r\n >v</a>", "|a| x=\"1\"|v\n"},
        {"attribute values are not decoded", "<a x=\"&amp;\"/>", "|a| x=\"&amp;\"|\n"},
        {"tag and attribute names keep their case", "<Abc DeF=\"1\">V</Abc>", "|Abc| DeF=\"1\"|V\n"},
        {"the end tag's name is not needed to close", "<a><b>1</x></a>", "|a||\n  |b||1\n"},
        {"a tag ending in '-' outside a comment is an empty element", "<r><x-><y/></r>", "|r||\n  |x-||\n  |y||\n"},
        {"bytes are taken as they are (UTF-8)", "<a n=\"\xC3\xA4\">\xC3\xA4</a>", "|a| n=\"\xC3\xA4\"|\xC3\xA4\n"},
        {"bytes are taken as they are (Latin-1 declared)",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>",
         "|?xml| version=\"1.0\" encoding=\"ISO-8859-1\"|\n|a||\xE4\n"},
        {"text after a NUL byte is not read", QByteArray("<a>1</a>\0<b/>", 13), "|a||1\n"},
        {"several top-level elements", "<a/><b>2</b>", "|a||\n|b||2\n"},
        {"text without any '<' gives no nodes", "just text", ""},
    };
    for (const ParseCase& c : cases) {
        IXMLDomDocument doc;
        doc.loadXML(c.text);
        EXPECT_EQ(Dump(doc), c.tree) << c.what;
        // The flag is set even for text that gives no nodes, so it tells that a parse ran, not
        // that it found something. Problems are reported in parseError.Reason.
        EXPECT_TRUE(doc.parsed) << c.what;
    }
}

TEST(XmlDocumentParse, DeclarationDocumentReadsAsTheCallersExpect) {
    IXMLDomDocument doc;
    doc.loadXML(R"(<?xml version="1.0"?><a><b x="1" y="two words">t &amp; u</b></a>)");
    // The declaration is an ordinary top-level node. firstChild() of such a document is therefore
    // "?xml", and the root element is reached with nextSibling().
    IXMLDomNode* decl = doc.firstChild();
    ASSERT_NE(decl, nullptr);
    EXPECT_EQ(decl->nodeName(), "?xml");
    IXMLDomNode* a = decl->nextSibling();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nodeName(), "a");
    EXPECT_EQ(a->nextSibling(), nullptr);
    IXMLDomNode* b = a->firstChild();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nodeValue(), "t & u");
    // The attribute is stored as "y" and found as "Y", so the lookup ignores case. A missing
    // attribute such as "z" answers an empty text, which cannot be told from an attribute with an
    // empty value.
    EXPECT_EQ(b->getAttribute("Y"), "two words");
    EXPECT_EQ(b->getAttribute("x"), "1");
    EXPECT_EQ(b->getAttribute("z"), "");
    EXPECT_EQ(b->GetValue().toByteArray(), "t & u");
    EXPECT_TRUE(doc.parseError.Reason.isEmpty());
}

// A second load replaces both the tree and the kept source text. Appending instead would dump
// "|a||", its child and "|c||".
TEST(XmlDocumentParse, LoadingClearsTheEarlierTree) {
    IXMLDomDocument doc;
    doc.loadXML("<a><b/></a>");
    doc.loadXML("<c/>");
    EXPECT_EQ(Dump(doc), "|c||\n");
    EXPECT_EQ(doc.XMLBuffer(), "<c/>");
}

// ---- Parse errors

struct ErrorCase {
    const char* what;
    QByteArray text;
    QByteArray reason;  // a part of the expected Reason; empty: no error
};

TEST(XmlDocumentErrors, ParseErrorNamesTheFirstProblem) {
    // Positions count from one and point at the '<' of the tag. In "<a>1</a><b x=\"1\"" the first
    // element fills positions 1 to 8, so the open tag is at 9. In "<a><b></a></b>" both end tags
    // mismatch, because </a> closes b and </b> then closes a, but the first one, at 7, is the one
    // reported.
    const ErrorCase cases[] = {
        {"well formed", "<?xml version=\"1.0\"?><a><b>1</b></a>", ""},
        {"a start tag broken after its name still closes", "<a\nx=\"1\">v</a>", ""},
        {"empty text", "", "no XML element"},
        {"text without any element", "just text", "no XML element"},
        {"a declaration alone", "<?xml version=\"1.0\"?>", "no XML element"},
        {"a comment alone", "<!-- nothing -->", "no XML element"},
        {"an unterminated tag", "<a>1</a><b x=\"1\"", "Unterminated tag at position 9"},
        {"a wrong end tag", "<a><b></a></b>", "End tag </a> does not match <b> at position 7"},
        {"an element left open", "<a><b/>", "Element <a> is not closed"},
        {"an end tag without start tag", "</x><a/>", "End tag </x> without a start tag at position 1"},
    };
    for (const ErrorCase& c : cases) {
        IXMLDomDocument doc;
        doc.loadXML(c.text);
        // contains() is true for an empty argument, so a row that expects no error needs the exact
        // comparison. The other rows fix only the telling part of the message and leave the
        // wording around it free.
        if (c.reason.isEmpty())
            EXPECT_EQ(doc.parseError.Reason, "") << c.what;
        else
            EXPECT_TRUE(doc.parseError.Reason.contains(c.reason)) << c.what << ": " << doc.parseError.Reason.constData();
    }
}

// The stray </x> neither closes anything nor stops the reader: b becomes a sibling of a. Tree and
// reason are independent results, so a filled tree does not mean that the text was well formed.
TEST(XmlDocumentErrors, AnEndTagWithoutStartTagIsIgnoredAndTheRestRead) {
    IXMLDomDocument doc;
    doc.loadXML("<a>1</a></x><b>2</b>");
    EXPECT_EQ(Dump(doc), "|a||1\n|b||2\n");
    EXPECT_FALSE(doc.parseError.Reason.isEmpty());
}

TEST(XmlDocumentErrors, AGoodLoadClearsTheEarlierReason) {
    IXMLDomDocument doc;
    doc.loadXML("nothing");
    // Must be fatal: if the bad text left no reason, the check after the second load would pass
    // without proving that anything was cleared.
    ASSERT_FALSE(doc.parseError.Reason.isEmpty());
    doc.loadXML("<a/>");
    EXPECT_TRUE(doc.parseError.Reason.isEmpty());
}

// ---- Attributes

struct AttrCase {
    const char* what;
    QByteArray text;
    // The normalised text that Buffer() returns: each attribute preceded by one blank and its
    // value in double quotes, whatever the input looked like.
    QByteArray buffer;
    std::vector<std::pair<QByteArray, QByteArray>> items;
};

TEST(XmlDocumentAttributes, ParsesTheRawAttributeText) {
    // Blanks outside double quotes separate tokens, and each token is split at its first '='. In x
    // = "1" that gives three tokens: x becomes a name without value, the lone '=' yields no item,
    // and "1" with its quotes becomes another name. Single quotes do not protect a blank, so x='a
    // b' falls apart into x with 'a and b' with nothing. A quote left open takes the remaining
    // text with it, and only the attributes before it are kept.
    const AttrCase cases[] = {
        {"two attributes, one with a blank", R"( x="1" y="two words")", R"( x="1" y="two words")",
         {{"x", "1"}, {"y", "two words"}}},
        {"unquoted value and a name alone", "a b=c", R"( a="" b="c")", {{"a", ""}, {"b", "c"}}},
        {"value after the first '='", R"(u="a=b")", R"( u="a=b")", {{"u", "a=b"}}},
        {"several blanks between tokens", "  p=1    q=2  ", R"( p="1" q="2")", {{"p", "1"}, {"q", "2"}}},
        {"blanks around '=' split tokens", R"(x = "1")", R"( x="" "1"="")", {{"x", ""}, {"\"1\"", ""}}},
        {"single quotes are not quotes", "x='a b'", R"( x="'a" b'="")", {{"x", "'a"}, {"b'", ""}}},
        {"a line break does not end a token", "x=\"1\"\ny=\"2\"", R"( x="1")", {{"x", "1"}}},
        {"an unclosed quote swallows the rest", R"(a=1 b="2 c=3)", R"( a="1")", {{"a", "1"}}},
        {"empty text", "", "", {}},
    };
    for (const AttrCase& c : cases) {
        TIEDXMLAttributes attrs(c.text);
        EXPECT_EQ(attrs.Buffer(), c.buffer) << c.what;
        // Fatal, because the loop below runs to attrs.Length() and indexes the expected items with
        // the same counter. A longer result would read past the end of that vector.
        ASSERT_EQ(attrs.Length(), int(c.items.size())) << c.what;
        for (int i = 0; i < attrs.Length(); ++i) {
            const TXMLAttributeItem item = attrs.Get_Item(i);
            EXPECT_EQ(item.nodeName, c.items[i].first) << c.what;
            EXPECT_EQ(item.nodeValue, c.items[i].second) << c.what;
        }
    }
}

TEST(XmlDocumentAttributes, PositionsPiecesAndLookupByName) {
    TIEDXMLAttributes attrs(R"( Href="/a" size=12 flag)");
    EXPECT_EQ(attrs.Buffer(), R"( Href="/a" size="12" flag="")");
    // Offsets into the normalised buffer, counted from zero, at the first letter of each name. The
    // leading blank takes 0, Href="/a" takes 1 to 9 and the next blank 10, so size starts at 11.
    // The quotes added around 12 count as well, which puts flag at 21 and not at 19.
    EXPECT_EQ(attrs.PosByIdx(0), 1);
    EXPECT_EQ(attrs.PosByIdx(1), 11);
    EXPECT_EQ(attrs.PosByIdx(2), 21);
    EXPECT_EQ(attrs.GetAttrStr(0), R"(Href="/a")");
    EXPECT_EQ(attrs.GetAttrStr(1), R"(size="12")");
    EXPECT_EQ(attrs.GetAttrStr(2), R"(flag="")");

    // AttrByName reports the position counted from one, so Href, at offset 1 in the buffer, has
    // position 2. That leaves 0 free to mean "not found", together with index -1. Names match as a
    // whole and without regard to case: neither the beginning "siz" nor a piece of buffer text
    // such as Href=" is a hit.
    const struct {
        QByteArray name;
        int index;
        int pos;
    } lookups[] = {{"href", 0, 2}, {"SIZE", 1, 12}, {"flag", 2, 22}, {"siz", -1, 0}, {"Href=\"", -1, 0}, {"", -1, 0}};
    for (const auto& l : lookups) {
        // A start value that no lookup can return shows that a miss writes 0 to the position
        // instead of leaving the argument untouched.
        int p = -7;
        EXPECT_EQ(attrs.AttrByName(l.name, p), l.index) << l.name.constData();
        EXPECT_EQ(p, l.pos) << l.name.constData();
    }
    QByteArray name, value;
    attrs.GetAttrData(1, name, value);
    EXPECT_EQ(name, "size");
    EXPECT_EQ(value, "12");
    EXPECT_EQ(attrs.GetValueByName("HREF"), "/a");

    // The indexes just outside the valid range 0 to 2. All three accessors raise on them, whereas
    // a lookup by an unknown name answers quietly.
    for (int bad : {-1, 3}) {
        EXPECT_THROW(attrs.Get_Item(bad), EListError);
        EXPECT_THROW(attrs.GetAttrStr(bad), EListError);
        EXPECT_THROW(attrs.PosByIdx(bad), EListError);
    }
    attrs.Clear();
    EXPECT_EQ(attrs.Length(), 0);
    EXPECT_EQ(attrs.Buffer(), "");
}

// The list is built from the tag's text and then kept, so GetAttr() and Attributes() answer the
// same object. Whoever changes the tag has to invalidate it.
TEST(XmlDocumentAttributes, ParsedOnFirstUseAndAgainWhenTheTagChanges) {
    IXMLDomNode root;
    IXMLDomNode* node = root.Add(R"(<e a="1"/>)");
    EXPECT_EQ(node->Attributes()->Length(), 1);
    EXPECT_EQ(node->GetAttr(), node->Attributes());
    // The list for the old tag exists by now. If ParseHeader left it in place, the length would
    // still be 1 and "a" would still be found.
    node->ParseHeader(R"(<e b="2" c="3">)");
    EXPECT_EQ(node->Attributes()->Length(), 2);
    EXPECT_EQ(node->getAttribute("c"), "3");
    EXPECT_EQ(node->getAttribute("a"), "");
}

// ---- Navigation

TEST(XmlDocumentNavigation, WalksTheTree) {
    IXMLDomDocument doc;
    // The holder node exists before any text is loaded, at indent 0. Top-level elements are its
    // children and so have indent 1.
    EXPECT_EQ(doc.firstChild(), nullptr);
    EXPECT_EQ(doc.RootNode()->nodeName(), "root");
    EXPECT_EQ(doc.RootNode()->Indent(), 0);
    doc.loadXML(R"(<r><a k="v">1</a><b/><c><d/></c></r>)");
    IXMLDomNode* r = doc.firstChild();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->parentNode(), doc.RootNode());
    EXPECT_EQ(r->Indent(), 1);
    ASSERT_NE(r->childNodes(), nullptr);
    EXPECT_EQ(r->childNodes()->Length(), 3);
    IXMLDomNode* a = r->firstChild();
    IXMLDomNode* b = a->nextSibling();
    IXMLDomNode* c = b->nextSibling();
    EXPECT_EQ(c->nextSibling(), nullptr);
    EXPECT_EQ((*r->childNodes())[1], b);
    EXPECT_EQ(r->childNodes()->IndexOf(c), 2);
    // Access by index raises outside the list, while stepping with nextSibling() past the last
    // node answers null. Loops over siblings can rely on null; loops over indexes must respect
    // Length().
    EXPECT_THROW(r->childNodes()->GetItem(3), EListError);
    EXPECT_THROW(r->childNodes()->GetItem(-1), EListError);
    EXPECT_EQ(c->firstChild()->Indent(), 3);
    EXPECT_EQ(c->firstChild()->parentNode(), c);

    // A node counts as single when it has neither children nor a value: a fails because of its
    // value 1, c because of its child d. Xml() is a one-line description, with the attribute text
    // after the bracket and " = value" only when there is a value. It is not text to feed back to
    // the reader.
    struct {
        IXMLDomNode* node;
        bool hasChild;
        bool single;
        QByteArray xml;
    } const rows[] = {
        {a, false, false, R"(<a> k="v" = 1)"},
        {b, false, true, "<b>"},
        {c, true, false, "<c>"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.node->HasChild(), row.hasChild) << row.xml.constData();
        EXPECT_EQ(row.node->IsSingle(), row.single) << row.xml.constData();
        EXPECT_EQ(row.node->Xml(), row.xml);
    }
    EXPECT_EQ(b->childNodes(), nullptr);
    EXPECT_EQ(b->firstChild(), nullptr);
    // GetNodes() creates the child list if there is none, while childNodes() only reports it.
    // After this call b has a list but still no child, so a non-null childNodes() does not prove
    // that there are children; HasChild() does.
    IXMLDomNodeList* made = b->GetNodes();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(b->childNodes(), made);
    EXPECT_FALSE(b->HasChild());
}

// The numbers come from one counter shared by free nodes and nodes of documents. A parent is
// created before its child, so <b> follows <a> directly, and the holder node has a smaller number
// than anything parsed under it.
TEST(XmlDocumentNavigation, SerialNumbersCountEveryNode) {
    IXMLDomNode first;
    IXMLDomNode second;
    EXPECT_EQ(second.ID(), first.ID() + 1);
    IXMLDomDocument doc;
    doc.loadXML("<a><b/></a>");
    EXPECT_EQ(doc.firstChild()->firstChild()->ID(), doc.firstChild()->ID() + 1);
    EXPECT_GT(doc.firstChild()->ID(), doc.RootNode()->ID());
}

// ---- Search

TEST(XmlDocumentSearch, FindsTheFirstMatchWithinTheDepth) {
    IXMLDomDocument doc;
    doc.loadXML("<Top><ListBucketResult><Contents><Key>k1</Key></Contents><Contents><Key>k2</Key></Contents>"
                "</ListBucketResult><top>2</top></Top>");
    IXMLDomNode* top = doc.firstChild();
    // Depth counts the starting node as level 1, so Top is 1, ListBucketResult 2, Contents 3 and
    // Key 4: "key" needs depth 4. Excluding the starting node does not shift the count, so the
    // child "top" is found at depth 2 and not at 1. Names compare without case. A partial search
    // for "o" passes ListBucketResult, which has no such letter, and stops at Contents, which
    // comes before "top" in the document.
    const struct {
        const char* what;
        QByteArray name;
        int depth;
        TSearchFlags flags;
        QByteArray found;  // name=value of the hit, empty for none
    } cases[] = {
        {"the starting node itself", "top", 1, 0, "Top="},
        {"self excluded, depth 1", "top", 1, schExcludeSelf, ""},
        {"self excluded finds the child of the same name", "TOP", 2, schExcludeSelf, "top=2"},
        {"not deep enough", "key", 3, 0, ""},
        {"deep enough, first in document order", "key", 4, 0, "Key=k1"},
        {"partial match", "bucket", 2, schPartial, "ListBucketResult="},
        {"partial match is not equality", "bucket", 5, 0, ""},
        {"partial, self excluded", "o", 5, schPartial | schExcludeSelf, "Contents="},
        {"depth 0 finds nothing", "Top", 0, 0, ""},
        {"empty name never matches partially", "", 5, schPartial, ""},
    };
    for (const auto& c : cases) {
        // A hit contributes at least its '=', so the empty string stands for "no hit" without
        // ambiguity.
        IXMLDomNode* hit = top->Search(c.name, c.depth, c.flags);
        EXPECT_EQ(hit ? hit->nodeName() + '=' + hit->nodeValue() : QByteArray(), c.found) << c.what;
    }
    IXMLDomNode* result = top->firstChild();
    // Searching a list puts its own nodes at level 1: Contents is 1 and Key 2. Excluding them
    // rules them out as hits, but their children are still searched, as the next line shows.
    EXPECT_EQ(result->childNodes()->Search("key", 2, 0)->nodeValue(), "k1");
    EXPECT_EQ(result->childNodes()->Search("key", 2, schExcludeSelf)->nodeValue(), "k1");
    // The flag leaves out each node of the list, not only the first.
    EXPECT_EQ(result->childNodes()->Search("contents", 2, schExcludeSelf), nullptr);
    EXPECT_EQ(result->childNodes()->Search("nothing", 9, 0), nullptr);
}

TEST(XmlDocumentSearch, IsSameComparesNamesOnly) {
    IXMLDomNode root;
    // The prefix is split off when the node is made, so IsSame sees only "GetLastModified". A name
    // passed with its prefix cannot match, and callers have to leave it out.
    IXMLDomNode* node = root.Add("<D:GetLastModified>");
    EXPECT_TRUE(node->IsSame("getlastmodified", 0));
    EXPECT_FALSE(node->IsSame("D:getlastmodified", 0));
    EXPECT_TRUE(node->IsSame("lastmod", schPartial));
    EXPECT_FALSE(node->IsSame("lastmod", 0));
}

// ---- selectNodes

TEST(XmlDocumentSelect, SelectsOnTheSecondLevelOnly) {
    const QByteArray s3 = "<?xml version=\"1.0\"?><ListBucketResult xmlns=\"x\"><Name>b</Name>"
                          "<Contents><Key>k1</Key><Size>1</Size></Contents><Contents><Key>k2</Key></Contents>"
                          "<Nested><Contents><Key>deep</Key></Contents></Nested></ListBucketResult>";
    const QByteArray dav = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a</D:href></D:response>"
                           "<D:response><D:href>/b</D:href></D:response></D:multistatus>";
    const QByteArray feed = "<feed><entry><id>1</id><title>t1</title></entry><other><id>x</id></other>"
                            "<entry><id>2</id></entry></feed><feed2><entry><id>3</id></entry></feed2>";
    const QByteArray profiles = "<Quorvanta><Formats><F>1</F></Formats><Profiles><Formats>deep</Formats></Profiles>"
                                "</Quorvanta>";
    const struct {
        const char* what;
        QByteArray text;
        QByteArray mask;
        QByteArray names;
    } cases[] = {
        {"a plain name", s3, "Contents", "Contents=,Contents="},
        {"children with a prefixed path", s3, "//aws:Contents/*", "Key=k1,Size=1,Key=k2"},
        {"children without prefix mean the same", s3, "Contents/*", "Key=k1,Size=1,Key=k2"},
        {"names compare with case", s3, "contents", ""},
        {"a namespace prefix selects by local name", dav, "D:response", "response=,response="},
        {"children of every entry of every top-level node", feed, "entry/*", "id=1,title=t1,id=2,id=3"},
        {"only the second level", profiles, "Formats", "Formats="},
        {"the top level is not searched", profiles, "Quorvanta", ""},
        {"a leaf's children are none", s3, "Name/*", ""},
        {"no text at all", "", "Contents", ""},
        {"text without any '<'", "just text", "Contents", ""},
    };
    for (const auto& c : cases) {
        IXMLDomDocument doc;
        doc.loadXML(c.text);
        std::unique_ptr<IXMLDomNodeList> list = doc.selectNodes(c.mask);
        // The result is a list even when nothing matches or the document is empty, so callers
        // check its length and not the pointer.
        ASSERT_NE(list, nullptr) << c.what;
        // Marks a list that only refers to nodes of the document. Without it, freeing the result
        // would free nodes that the tree still holds.
        EXPECT_TRUE(list->NotOurNodes) << c.what;
        EXPECT_EQ(Names(*list), c.names) << c.what;
    }
}

TEST(XmlDocumentSelect, DavResponseKeepsPrefixApart) {
    IXMLDomDocument doc;
    doc.loadXML("<D:multistatus xmlns:D=\"DAV:\"><D:response/></D:multistatus>");
    std::unique_ptr<IXMLDomNodeList> list = doc.selectNodes("D:response");
    ASSERT_EQ(list->Length(), 1);
    // namespaceURI() answers the prefix as written, with its colon, and not the "DAV:" that the
    // xmlns attribute binds to it. Code that compares it must use the prefix.
    EXPECT_EQ(list->GetItem(0)->namespaceURI(), "D:");
    EXPECT_EQ(list->GetItem(0)->nodeName(), "response");
    EXPECT_EQ(list->GetItem(0)->baseName(), "response");
}

TEST(XmlDocumentSelect, FreeingTheResultLeavesTheNodes) {
    IXMLDomDocument doc;
    doc.loadXML("<r><e>1</e><e>2</e></r>");
    // The result is freed at once, and the second selection must still find living nodes. Clear()
    // on that second list is the other way to drop entries, and it too must leave the document's
    // children alone.
    doc.selectNodes("e").reset();
    std::unique_ptr<IXMLDomNodeList> again = doc.selectNodes("e");
    again->Clear();
    EXPECT_EQ(doc.firstChild()->childNodes()->Length(), 2);
    EXPECT_EQ(doc.firstChild()->firstChild()->nodeValue(), "1");
}

// ---- Tree changes

TEST(XmlDocumentTree, AddDetachMoveAndDelete) {
    IXMLDomDocument doc;
    doc.loadXML("<r><a/><b/><c/></r>");
    IXMLDomNode* r = doc.firstChild();
    IXMLDomNode* a = r->firstChild();
    IXMLDomNode* b = a->nextSibling();
    IXMLDomNode* c = b->nextSibling();

    // Detaching takes b out of the list but keeps its parent pointer. parentNode() therefore does
    // not prove membership; nextSibling() does answer null, because it looks for the node in the
    // list.
    b->Detach();
    EXPECT_EQ(b->parentNode(), r);  // kept
    EXPECT_EQ(b->nextSibling(), nullptr);
    EXPECT_EQ(a->nextSibling(), c);
    // Adding sets the parent and works out the indent again: r is 1, c is 2, so b becomes 3.
    c->Add(b);
    EXPECT_EQ(b->parentNode(), c);
    EXPECT_EQ(b->Indent(), 3);

    // MoveTo takes the node out of its old list and adds it to the new parent in one step. The
    // list of c stays behind, empty, so its length can still be read.
    b->MoveTo(a);
    EXPECT_EQ(c->childNodes()->Length(), 0);
    EXPECT_EQ(a->firstChild(), b);
    EXPECT_EQ(b->Indent(), 3);

    r->DetachChild(c);
    EXPECT_EQ(r->childNodes()->Length(), 1);
    r->DetachChild(c);  // not in the list any more: nothing happens
    delete c;            // a detached node belongs to the caller
    EXPECT_EQ(r->childNodes()->Length(), 1);

    // Takes the node out of its parent's list and frees it, so b must not be used afterwards.
    b->Delete();
    EXPECT_FALSE(a->HasChild());
    EXPECT_EQ(Dump(doc), "|r||\n  |a||\n");
}

TEST(XmlDocumentTree, AddingANodeOfAnotherListMovesIt) {
    IXMLDomNode one;
    IXMLDomNode two;
    IXMLDomNode* x = one.Add("<x>");
    // Both holders are local and free their children when they go out of scope. If x stayed in the
    // first list as well, it would be freed twice.
    two.Add(x);
    EXPECT_FALSE(one.HasChild());
    EXPECT_EQ(two.firstChild(), x);
    EXPECT_EQ(x->parentNode(), &two);
}

TEST(XmlDocumentTree, ANodeCannotHoldItselfOrAnAncestor) {
    IXMLDomNode root;
    IXMLDomNode* a = root.Add("<a>");
    IXMLDomNode* b = a->Add("<b>");
    // Here a is the parent of b, so accepting it would close a ring in which walks down the tree
    // or up the parents find no end. The call raises instead, and the parent links stay as they
    // were.
    EXPECT_THROW(b->Add(a), EListError);
    EXPECT_THROW(a->Add(a), EListError);
    EXPECT_EQ(b->parentNode(), a);
    EXPECT_EQ(a->parentNode(), &root);
}

TEST(XmlDocumentTree, AddFromHeaderParsesLikeTheReader) {
    IXMLDomNode root;
    // The angle brackets and the closing '/' or '?' are optional decoration: "z w=2" gives the
    // same kind of node as a full tag. The attribute text stays raw with its leading blank, so w=2
    // gets no quotes at this stage, and text made of blanks and a TAB alone becomes empty.
    const struct {
        QByteArray header;
        QByteArray ns, name, attrs;
    } cases[] = {
        {R"(<D:href a="1">)", "D:", "href", R"( a="1")"},
        {"<x/>", "", "x", ""},
        {"<?xml version=\"1.0\"?>", "", "?xml", " version=\"1.0\""},
        {"<y  \t>", "", "y", ""},
        {"z w=2", "", "z", " w=2"},
    };
    for (const auto& c : cases) {
        IXMLDomNode* node = root.Add(c.header);
        EXPECT_EQ(node->namespaceURI(), c.ns) << c.header.constData();
        EXPECT_EQ(node->nodeName(), c.name) << c.header.constData();
        EXPECT_EQ(node->AttrStr(), c.attrs) << c.header.constData();
        EXPECT_EQ(node->parentNode(), &root);
        EXPECT_EQ(node->Indent(), 1);
    }
    EXPECT_EQ(root.childNodes()->Length(), 5);
}

TEST(XmlDocumentTree, SettingNameAndValue) {
    IXMLDomNode root;
    IXMLDomNode* n = root.Add("<a:Name k=\"v\">");
    // SetName splits at the first colon like the reader: "b:Other:x" gives "b:" and "Other:x". A
    // name without a colon must also clear the old prefix, or the node would be written as
    // "b:plain".
    n->SetName("b:Other:x");
    EXPECT_EQ(n->namespaceURI(), "b:");
    EXPECT_EQ(n->nodeName(), "Other:x");
    n->SetName("plain");
    EXPECT_EQ(n->namespaceURI(), "");
    EXPECT_EQ(n->nodeName(), "plain");
    // A change of case alone is a change.
    n->SetName("PLAIN");
    EXPECT_EQ(n->nodeName(), "PLAIN");

    // Setting a value decodes references as reading does, and their names respect case, so &AMP;
    // stays. Unicode text is stored in a single-byte form: é becomes the one byte E9 and not the
    // two bytes of UTF-8. An empty variant stores an empty value.
    const struct {
        QVariant value;
        QByteArray stored;
    } values[] = {
        {QVariant(QByteArray("a &amp; b")), "a & b"},
        {QVariant(QByteArray("A &AMP; B")), "A &AMP; B"},
        {QVariant(QString::fromUtf8("caf\u00e9")), "caf\xE9"},
        {QVariant(42), "42"},
        {QVariant(), ""},
    };
    for (const auto& v : values) {
        n->SetValue(v.value);
        EXPECT_EQ(n->nodeValue(), v.stored);
    }
    // The two texts differ only in case. A test for "unchanged" that ignored case would skip the
    // second write and keep "yes".
    n->SetValue(QVariant(QByteArray("yes")));
    n->SetValue(QVariant(QByteArray("YES")));
    EXPECT_EQ(n->nodeValue(), "YES");
}

TEST(XmlDocumentTree, ClearEmptiesTheNode) {
    IXMLDomDocument doc;
    doc.loadXML(R"(<r k="v"><a>1</a></r>)");
    IXMLDomNode* r = doc.firstChild();
    // Reading an attribute first makes sure that the parsed list exists. Clear() then has to drop
    // the list as well as the raw text, or the old value would still be found.
    EXPECT_EQ(r->getAttribute("k"), "v");
    r->Clear();
    EXPECT_FALSE(r->HasChild());
    EXPECT_EQ(r->AttrStr(), "");
    EXPECT_EQ(r->getAttribute("k"), "");
    EXPECT_EQ(r->nodeName(), "r");
    EXPECT_TRUE(r->IsSingle());
}

// ---- Writing

TEST(XmlDocumentWrite, WritesIndentedXmlWithCrLf) {
    // A line break goes before each start tag, not after it, so the output begins with an empty
    // line and ends without one. A leaf stays on one line, since added blanks would become part of
    // its value. In values, markup characters, the backslash and bytes such as E9 become
    // references: <C:\"é is written as &lt;C:&#92;&quot;&#233;.
    const struct {
        const char* what;
        QByteArray text;
        QByteArray written;
    } cases[] = {
        {"declaration, nesting, leaf values",
         R"(<?xml version="1.0"?><a x="1"><b>t &amp; u</b><c><d/></c></a>)",
         "\r\n<?xml version=\"1.0\"?>\r\n<a x=\"1\">\r\n    <b>t &amp; u</b>\r\n    <c>\r\n        <d/>\r\n    </c>\r\n</a>"},
        {"prefixes are written", "<D:m><D:r>x</D:r></D:m>", "\r\n<D:m>\r\n    <D:r>x</D:r>\r\n</D:m>"},
        {"values are escaped", "<a>&lt;C:\\&quot;\xE9</a>", "\r\n<a>&lt;C:&#92;&quot;&#233;</a>"},
        {"a processing instruction", "<a><?pi x?></a>", "\r\n<a>\r\n    <?pi x?>\r\n</a>"},
        {"an empty tree writes nothing", "none", ""},
    };
    for (const auto& c : cases) {
        IXMLDomDocument doc;
        doc.loadXML(c.text);
        EXPECT_EQ(Saved(doc), c.written) << c.what;
    }
}

TEST(XmlDocumentWrite, NodesWriteTheirOwnSubtree) {
    IXMLDomNode root;
    IXMLDomNode* a = root.Add("<a>");
    IXMLDomNode* bang = a->Add("<!DOCTYPE html>");
    a->Add(R"(<b k="v">)")->SetValue(QVariant(QByteArray("1")));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    a->SaveToStream(buffer);
    EXPECT_EQ(buffer.data(), "\r\n<a>\r\n    <!DOCTYPE html-->\r\n    <b k=\"v\">1</b>\r\n</a>");
    // Parsed attributes are written from the list.
    bang->Delete();
    // With the doctype node gone, the first child is b. Its new tag text is k=v   j, and the
    // expected output shows the normalised form with quotes, single blanks and an empty value for
    // j. The value 1 survives the change of tag.
    a->firstChild()->Attributes();
    a->firstChild()->ParseHeader("<b  k=v   j>");
    QBuffer again;
    again.open(QIODevice::WriteOnly);
    // Writing starts in the middle of the tree, yet the line is indented by four blanks:
    // indentation follows the node's place in the tree, not the point where writing began.
    a->childNodes()->SaveToStream(again);
    EXPECT_EQ(again.data(), "\r\n    <b k=\"v\" j=\"\">1</b>");

    // The device is left unopened, so the first write fails. The failure must surface as an
    // exception and not as a silently missing text.
    QBuffer closed;
    EXPECT_THROW(a->SaveToStream(closed), EWriteError);
}

TEST(XmlDocumentWrite, RoundTripKeepsTheTree) {
    const QByteArray texts[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?><a x="1" y="two words"><b>t &amp; u</b><c/></a>)",
        "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/a b/\xC3\xA4</D:href>"
        "<D:propstat><D:prop><D:getcontentlength>12</D:getcontentlength></D:prop></D:propstat></D:response>"
        "</D:multistatus>",
        "<r><a>x<!-- c -->y</a><b>&lt;&quot;&#92;</b><c>  padded  </c></r>",
        "<a/><b>second top-level</b>",
    };
    for (const QByteArray& text : texts) {
        IXMLDomDocument first;
        first.loadXML(text);
        IXMLDomDocument second;
        // The indentation added by the writer lands between elements, where the reader drops text,
        // so it does not change the second tree. Leaf values such as "  padded  " are written
        // without added blanks and keep their own. Comparing the two saved forms as well shows
        // that repeated saving does not let the text grow.
        second.loadXML(Saved(first));
        EXPECT_EQ(Dump(second), Dump(first)) << text.constData();
        EXPECT_EQ(second.parseError.Reason, "") << text.constData();
        EXPECT_EQ(Saved(second), Saved(first));
    }
}

// ---- Files and streams

class XmlDocumentFiles : public ::testing::Test {
protected:
    // Made anew for each test and removed with its content when the fixture is destroyed, so tests
    // cannot see each other's files.
    QTemporaryDir dir_;
    QString Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
};

TEST_F(XmlDocumentFiles, SaveAndLoadThroughAFile) {
    ASSERT_TRUE(dir_.isValid());
    IXMLDomDocument doc;
    doc.loadXML(R"(<?xml version="1.0"?><p><e n="1">v</e></p>)");
    doc.SaveToFile(Path("out.xml"));
    QFile written(Path("out.xml"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), Saved(doc));
    // Nothing but the target is left in the folder.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.xml")});

    IXMLDomDocument loaded;
    loaded.LoadFromFile(Path("out.xml"));
    EXPECT_EQ(Dump(loaded), Dump(doc));
    // After loading from a file there is no stream to refer to. Only LoadFromStream leaves the
    // caller's device here.
    EXPECT_EQ(loaded.Stream(), nullptr);

    // The new text is much shorter than the one already in the file. If the old content were only
    // overwritten from the start, its tail would remain and show up as extra nodes in the dump.
    doc.loadXML("<other/>");
    doc.Save(Path("out.xml"));
    loaded.LoadFromFile(Path("out.xml"));
    EXPECT_EQ(Dump(loaded), "|other||\n");
}

TEST_F(XmlDocumentFiles, FileFailuresRaiseAndLeaveTheTarget) {
    IXMLDomDocument doc;
    EXPECT_THROW(doc.LoadFromFile(Path("missing.xml")), EFOpenError);
    doc.loadXML("<a/>");
    // A missing folder is reported and not created. A target that is itself a folder raises the
    // same exception and must still be a folder afterwards.
    EXPECT_THROW(doc.SaveToFile(Path("no/such/folder/x.xml")), EFCreateError);
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("folder")));
    EXPECT_THROW(doc.SaveToFile(Path("folder")), EFCreateError);
    EXPECT_TRUE(QFileInfo(Path("folder")).isDir());
}

TEST(XmlDocumentStreams, LoadsFromTheStreamPosition) {
    QBuffer buffer;
    buffer.setData("skipped<a>1</a>");
    buffer.open(QIODevice::ReadOnly);
    // "skipped" is 7 bytes long, so reading starts at the first '<'. The load takes what follows
    // the current position and does not rewind.
    buffer.seek(7);
    IXMLDomDocument doc;
    doc.LoadFromStream(buffer);
    EXPECT_EQ(Dump(doc), "|a||1\n");
    // The document remembers the caller's device. The buffer is declared before the document and
    // so outlives it, which keeps this pointer valid.
    EXPECT_EQ(doc.Stream(), &buffer);
    EXPECT_TRUE(buffer.atEnd());
}

TEST(XmlDocumentStreams, AnEmptyStreamKeepsTheTreeButSaysSo) {
    IXMLDomDocument doc;
    doc.loadXML("<a>1</a>");
    // Nothing to read leaves the earlier tree in place and only sets the reason. Callers that
    // reuse a document must look at the reason, or they would take old nodes for the new answer.
    TAnsiStringStream empty(QByteArray{});
    doc.LoadFromStream(empty);
    EXPECT_EQ(Dump(doc), "|a||1\n");
    EXPECT_FALSE(doc.parseError.Reason.isEmpty());

    QBuffer atEnd;
    atEnd.setData("<b/>");
    atEnd.open(QIODevice::ReadOnly);
    // All 4 bytes lie before the position. What counts is what is left to read, not the size of
    // the device, so this behaves like the empty stream.
    atEnd.seek(4);
    doc.LoadFromStream(atEnd);
    EXPECT_EQ(Dump(doc), "|a||1\n");
}

TEST(XmlDocumentStreams, SetBufferAndParse) {
    IXMLDomDocument doc;
    doc.loadXML("<x/>");
    // Loading in two steps: SetBuffer drops the old tree at once and Parse builds the new one. In
    // between, the document has no nodes.
    doc.SetBuffer("<a><b/></a>");
    EXPECT_EQ(doc.firstChild(), nullptr);  // cleared, not yet parsed
    doc.Parse();
    EXPECT_EQ(Dump(doc), "|a||\n  |b||\n");
    // An empty buffer that is parsed gives an empty tree, in contrast to an empty stream, which
    // keeps the old one.
    doc.SetBuffer("");
    doc.Parse();
    EXPECT_EQ(Dump(doc), "");
}

// ---- Operations this model does not offer

TEST(XmlDocumentUnsupported, EachShowsAWarningNamingItself) {
    ASSERT_TRUE(IsGuiThread);
    // Collects the warnings in Shown, where the test can read them. It must exist before the first
    // of the calls below.
    TFakeQuestionHost host;
    IXMLDomDocument doc;
    doc.loadXML("<a/>");
    IXMLDomNode* a = doc.firstChild();
    const struct {
        std::function<bool()> call;  // true when the call answered nothing
        const char* text;
    } cases[] = {
        {[&] {
             doc.transformNodeToObject(&doc, &doc);
             return true;
         },
         "transformNodeToObject"},
        {[&] { return doc.CreateCDATASection("x") == nullptr; }, "CreateCDATASection"},
        {[&] { return a->nextNode() == nullptr; }, "IXMLDomNode.nextNode"},
        {[&] { return a->ownerDocument() == nullptr; }, "IXMLDomNode.ownerDocument"},
        {[&] {
             // The child is local to the lambda. It must not end up in the list of a, which would
             // then point to a destroyed node, so the null parent is checked along with the null
             // answer.
             IXMLDomNode child;
             return a->AppendChild(&child) == nullptr && child.parentNode() == nullptr;
         },
         "IXMLDomNode.AppendChild"},
        {[&] {
             a->setAttribute("k", QVariant(1));
             return a->AttrStr().isEmpty();
         },
         "IXMLDOMElement.setAttribute"},
        {[&] {
             a->removeAttribute("k");
             return true;
         },
         "removeAttribute"},
    };
    for (const auto& c : cases) {
        // Emptied before each call, so that the count of one belongs to this call alone.
        host.Shown.clear();
        EXPECT_TRUE(c.call()) << c.text;
        ASSERT_EQ(host.Shown.size(), 1u) << c.text;
        EXPECT_EQ(host.Shown[0].Text, QString::fromLatin1(c.text));
    }
    // After the whole round of calls the tree is unchanged: they warn and do nothing else.
    EXPECT_EQ(Dump(doc), "|a||\n");
}

}  // namespace

// ---- Deep nesting: every walk over the tree works without recursion.

namespace {

// With one stack frame per level, even 100 bytes a frame would take 10 MB of stack.
constexpr int kDeepLevels = 100'000;

// Builds a properly closed chain: two levels with "<b>x</b>" give "<a><a><b>x</b></a></a>". Each
// level takes 3 bytes for the start tag and 4 for the end tag, hence the 7 in the reservation.
QByteArray DeepText(int levels, const QByteArray& leaf = {}) {
    QByteArray text;
    text.reserve(levels * 7 + leaf.size());
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += leaf;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

}  // namespace

TEST(XmlDocumentDeep, ParsesWritesSearchesAndFreesAHundredThousandLevels) {
    {
        // Unclosed start tags, as a damaged or hostile answer sends them.
        auto doc = std::make_unique<IXMLDomDocument>();
        doc->loadXML(QByteArray("<a>").repeated(kDeepLevels));
        IXMLDomNode* node = doc->firstChild();
        int depth = 0;
        for (; node; node = node->firstChild()) ++depth;
        EXPECT_EQ(depth, kDeepLevels);
        // Its written form would hold some 40 GB of indentation: refused before anything is written.
        QBuffer buffer;
        // Each level is indented by four more blanks, and start and end tag each take a line: 4 *
        // 100,000 * 100,000 / 2 * 2 is about 40 billion bytes. The buffer must stay empty for the
        // document and for the single node alike, so the size has to be judged before the first
        // write.
        buffer.open(QIODevice::WriteOnly);
        EXPECT_THROW(doc->SaveToStream(buffer), EWriteError);
        EXPECT_THROW(doc->firstChild()->SaveToStream(buffer), EWriteError);
        EXPECT_TRUE(buffer.data().isEmpty());
        EXPECT_EQ(doc->firstChild()->Search("b", kDeepLevels + 1, 0), nullptr);
        doc.reset();  // frees the whole chain
    }
    {
        auto doc = std::make_unique<IXMLDomDocument>();
        doc->loadXML(DeepText(kDeepLevels, "<b>leaf</b>"));
        EXPECT_TRUE(doc->parseError.Reason.isEmpty()) << doc->parseError.Reason.constData();
        IXMLDomNode* top = doc->firstChild();
        // The outermost <a> is level 1 and the innermost is level 100,000, so the leaf is one
        // deeper. That is why the search needs kDeepLevels + 1 and fails with one level less.
        IXMLDomNode* leaf = top->Search("b", kDeepLevels + 1, 0);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->nodeValue(), "leaf");
        EXPECT_EQ(leaf->Indent(), kDeepLevels + 1);
        EXPECT_EQ(top->Search("b", kDeepLevels, 0), nullptr) << "one level short";

        // Deleting a deep subtree and clearing a node are the same walk as freeing a document.
        top->firstChild()->firstChild()->Delete();
        // The deleted subtree contained the leaf, so the pointer to it is no longer valid and only
        // a new search is allowed. The chain now consists of top and one child, which is what
        // Clear() removes next.
        EXPECT_EQ(top->Search("b", kDeepLevels + 1, 0), nullptr);
        top->Clear();
        EXPECT_FALSE(top->HasChild());
    }
    {
        // As deep as a written text can sensibly be: written in the usual layout and read back.
        constexpr int kLevels = 3'000;
        IXMLDomDocument doc;
        doc.loadXML(DeepText(kLevels, "<b>leaf</b>"));
        // At this depth the indentation adds up to about 36 MB, which the writer accepts.
        const QByteArray written = Saved(doc);
        EXPECT_TRUE(written.startsWith("\r\n<a>\r\n    <a>\r\n        <a>"));
        EXPECT_TRUE(written.endsWith("\r\n    </a>\r\n</a>"));
        // A node is indented by four blanks for each level above it. The leaf has 3,000 elements
        // above it, which makes 12,000 blanks.
        const QByteArray leafLine = "\r\n" + QByteArray(4 * kLevels, ' ') + "<b>leaf</b>";
        EXPECT_TRUE(written.contains(leafLine));
        IXMLDomDocument again;
        again.loadXML(written);
        IXMLDomNode* leafAgain = again.firstChild()->Search("b", kLevels + 1, 0);
        ASSERT_NE(leafAgain, nullptr);
        EXPECT_EQ(leafAgain->Indent(), kLevels + 1);
        EXPECT_EQ(Saved(again), written);
    }
}

TEST(XmlDocumentDeep, SearchKeepsDocumentOrderAndDepthInAWideTree) {
    IXMLDomDocument doc;
    doc.loadXML("<r><x><y><k>1</k></y></x><k>2</k><z><k>3</k></z></r>");
    IXMLDomNode* r = doc.firstChild();
    // The nodes k sit at levels 4, 2 and 3 in document order. Depth 2 reaches only the one with
    // value 2, and depth 3 still gives it because it comes before the k inside z. Depth 4 opens
    // the branch under x, which is visited first, so the answer changes to 1. A search level by
    // level would have kept answering 2.
    EXPECT_EQ(r->Search("k", 2, 0)->nodeValue(), "2");
    EXPECT_EQ(r->Search("k", 3, 0)->nodeValue(), "2");
    EXPECT_EQ(r->Search("k", 4, 0)->nodeValue(), "1");
    EXPECT_EQ(r->Search("y", 2, 0), nullptr);
    EXPECT_EQ(r->Search("y", 3, 0)->nodeName(), "y");
}

TEST(XmlDocumentDeep, SelectingChildrenOfManyWideNodesKeepsEachOnce) {
    // Children of every entry, tens of thousands of them: collected once each, in document order.
    QByteArray text = "<feed>";
    // Each entry has exactly one child, so the expected count equals the number of entries, and a
    // node collected twice or lost would change it. The first and last values then confirm the
    // order.
    for (int i = 0; i < 20'000; ++i) text += "<entry><id>" + QByteArray::number(i) + "</id></entry>";
    text += "</feed>";
    IXMLDomDocument doc;
    doc.loadXML(text);
    const std::unique_ptr<IXMLDomNodeList> ids = doc.selectNodes("entry/*");
    ASSERT_EQ(ids->Length(), 20'000);
    EXPECT_EQ(ids->GetItem(0)->nodeValue(), "0");
    EXPECT_EQ(ids->GetItem(19'999)->nodeValue(), "19999");
}
