/*
 * Reads XML text into a tree of nodes, searches it and writes it back indented. A load with text
 * in it clears the tree under a fixed root node and scans the text tag by tag; a malformed tag is
 * noted as a reason, not raised. Nodes own their child lists, and a flag on the node tells whether
 * a list holds it, which adding, detaching and destroying rely on. Attributes stay raw text until
 * first asked for. Searching, writing and destroying keep explicit stacks, so deep nesting costs
 * heap and not call stack. Saving checks the total indentation before a byte goes out.
 */
#include "foundation/xml_document.h"

#include "foundation/ansi_string_stream.h"
#include "foundation/ansi_strings.h"
#include "foundation/byte_text.h"
#include "foundation/exceptions.h"
#include "foundation/file_name_compare.h"
#include "foundation/message_helpers.h"
#include "foundation/url_xml_codecs.h"
#include "platform/os_error.h"
#include "platform/file_names.h"

#include <QFile>
#include <QSet>
#include <atomic>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The most blanks of indentation a written text may hold, and the size of the pieces in which
// the writer hands its text to the stream.
constexpr int64_t kMaxXmlIndentationBytes = int64_t(1) << 30;
constexpr qsizetype kXmlWriteChunk = qsizetype(1) << 20;

// Serial numbers of nodes; nodes may be made on several threads at once.
std::atomic<int32_t> gNodeCounter{0};

[[noreturn]] void RaiseIndexError(int Index) {
    throw EListError(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

// A short write counts as a failure, just like an error return. An empty text still passes the
// writable check, so it raises on a stream that is closed or open for reading only.
void WriteAll(QIODevice& Stream, const QByteArray& Text) {
    if (!Stream.isWritable() || Stream.write(Text) != Text.size())
        throw EWriteError(QStringLiteral("Stream write error"));
}

// The same four characters as in TrimLineBlanksA. The two sets must stay equal: one cuts the name
// an end tag has to repeat, the other trims the end tag it is compared with.
bool IsXmlLineBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QByteArray TrimLineBlanksA(const QByteArray& s) {
    static const TByteSet kLineBlanks = MakeByteSet({' ', '\t', '\r', '\n'});
    return TrimCharSetA(s, kLineBlanks);
}

// The qualified name up to its first blank, TAB, CR or LF: what an end tag has to repeat. A start
// tag broken after its name keeps the line break in its stored name, yet is closed properly.
QByteArray StructuralName(const QByteArray& Qualified) {
    qsizetype n = 0;
    while (n < Qualified.size() && !IsXmlLineBlank(Qualified[n])) ++n;
    return Qualified.left(n);
}

// Looks at the top level only. A text holding nothing but <?xml version="1.0"?> gives false,
// because that node's name starts with '?'; Parse then reports that there is no element.
bool HasElement(const IXMLDomNode& Root) {
    if (!Root.childNodes()) return false;
    for (const IXMLDomNode* node : *Root.childNodes()) {
        const QByteArray name = node->namespaceURI() + node->nodeName();
        if (!name.isEmpty() && name[0] != '?' && name[0] != '!') return true;
    }
    return false;
}

}  // namespace

// ---- TIEDXMLAttributes

void TIEDXMLAttributes::Clear() {
    FBuffer.clear();
    FItems.clear();
}

// Rebuilds the buffer in one fixed form, blank name="value" for each attribute, and keeps only the
// lengths beside it; PosByIdx depends on that form to the byte. Only a blank outside double quotes
// ends a token. A token without '=' is kept with an empty value.
void TIEDXMLAttributes::Parse(const QByteArray& AttrText) {
    Clear();
    // The added blank ends the last token, which would otherwise never reach the code that stores
    // it.
    const QByteArray s = AttrText + ' ';
    bool inQuotes = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            inQuotes = !inQuotes;
            continue;
        }
        if (c != ' ' || inQuotes) continue;
        if (i == start) {  // blanks before a token
            start = i + 1;
            continue;
        }
        const QByteArray token = s.mid(start, i - start);
        start = i + 1;
        QByteArray name, value;
        if (const qsizetype eq = token.indexOf('='); eq >= 0) {
            name = TrimA(token.left(eq));
            value = DequotedStrA(token.mid(eq + 1), '"');
        } else {
            name = TrimA(token);
        }
        if (name.isEmpty()) continue;
        FBuffer += ' ' + name + "=\"" + value + '"';
        FItems.append({int32_t(name.size()), int32_t(value.size())});
    }
}

void TIEDXMLAttributes::CheckIndex(int Index) const {
    if (Index < 0 || Index >= FItems.size()) RaiseIndexError(Index);
}

// Offset of the name in the buffer. Every item takes its two lengths plus 4 bytes: the leading
// blank, '=' and two quotes. For a="1" b="22" the second name stands at 1 + 1 + 1 + 4 = 7. The
// start value 1 skips the first blank.
int TIEDXMLAttributes::PosByIdx(int Index) const {
    CheckIndex(Index);
    int pos = 1;
    for (int i = 0; i < Index; ++i) pos += FItems[i].NameLen + FItems[i].ValueLen + 4;
    return pos;
}

void TIEDXMLAttributes::GetAttrData(int Index, QByteArray& AName, QByteArray& AValue) const {
    const int pos = PosByIdx(Index);  // checks the index
    const TLengths& item = FItems[Index];
    AName = FBuffer.mid(pos, item.NameLen);
    // The 2 skips '=' and the opening quote.
    AValue = FBuffer.mid(pos + item.NameLen + 2, item.ValueLen);
}

TXMLAttributeItem TIEDXMLAttributes::Get_Item(int Index) const {
    TXMLAttributeItem item;
    GetAttrData(Index, item.nodeName, item.nodeValue);
    return item;
}

QByteArray TIEDXMLAttributes::GetAttrStr(int Index) const {
    const int pos = PosByIdx(Index);
    const TLengths& item = FItems[Index];
    // The 3 stands for '=' and both quotes; the leading blank is left out.
    return FBuffer.mid(pos, item.NameLen + item.ValueLen + 3);
}

// Compares without regard to ASCII case and returns the first match, so of duplicate names the
// earlier one wins. The '=' in the key keeps "id" from matching "idx". p receives the 1-based
// position of the name, or 0 with the result -1.
int TIEDXMLAttributes::AttrByName(const QByteArray& Name, int& p) const {
    const QByteArray key = Name + '=';
    int pos = 1;
    for (int i = 0; i < FItems.size(); ++i) {
        const QByteArray piece = FBuffer.mid(pos, key.size());
        if (piece.size() == key.size() && qstrnicmp(piece.constData(), key.constData(), key.size()) == 0) {
            p = pos + 1;
            return i;
        }
        pos += FItems[i].NameLen + FItems[i].ValueLen + 4;
    }
    p = 0;
    return -1;
}

QByteArray TIEDXMLAttributes::GetValueByName(const QByteArray& Name) const {
    int p = 0;
    const int index = AttrByName(Name, p);
    if (index < 0) return {};
    QByteArray name, value;
    GetAttrData(index, name, value);
    return value;
}

// ---- IXMLDomNodeList

IXMLDomNodeList::~IXMLDomNodeList() { Clear(); }

void IXMLDomNodeList::Clear() {
    // Emptied first: a dying node looks for itself in its parent's list.
    QList<IXMLDomNode*> items = std::exchange(FItems, {});
    // A list that only refers to nodes of some tree, such as a selectNodes result, drops its
    // pointers and leaves the nodes alive.
    if (!NotOurNodes) DestroyNodes(std::move(items));
}

void IXMLDomNodeList::DestroyNodes(QList<IXMLDomNode*> Nodes) {
    // A tree may be as deep as its text allows: each node's children are taken over into the
    // pending list before the node dies, so no destructor finds a subtree left to free and the
    // stack depth stays the same for any depth of nesting.
    while (!Nodes.isEmpty()) {
        IXMLDomNode* node = Nodes.takeLast();
        // Cleared so that the destructor does not look for the node in a parent that may already
        // be gone.
        node->FAttached = false;
        if (node->FNodes) {
            // A borrowed list is left out here, since its nodes belong to another list. Once
            // emptied, the child list can be reset without starting a nested destruction.
            if (!node->FNodes->NotOurNodes) Nodes.append(std::exchange(node->FNodes->FItems, {}));
            node->FNodes.reset();
        }
        delete node;
    }
}

// Raises EListError for a bad index, so callers that may meet an empty list have to test it first,
// as firstChild does.
IXMLDomNode* IXMLDomNodeList::GetItem(int Index) const {
    if (Index < 0 || Index >= FItems.size()) RaiseIndexError(Index);
    return FItems[Index];
}

int IXMLDomNodeList::IndexOf(const IXMLDomNode* ANode) const {
    return int(FItems.indexOf(const_cast<IXMLDomNode*>(ANode)));
}

// Only takes the pointer out of the list. The node is not destroyed and its FAttached flag is not
// touched; Detach and DetachChild clear the flag themselves.
bool IXMLDomNodeList::Remove(const IXMLDomNode* ANode) {
    return FItems.removeOne(const_cast<IXMLDomNode*>(ANode));
}

// Every node of the list is a start of its own with the full Depth, so Depth 1 tests just the
// nodes in the list.
IXMLDomNode* IXMLDomNodeList::Search(const QByteArray& SubStr, int Depth, TSearchFlags Flags) const {
    for (IXMLDomNode* node : FItems)
        if (IXMLDomNode* hit = node->Search(SubStr, Depth, Flags)) return hit;
    return nullptr;
}

// The indentation of all nodes is added up before the first write, so a tree that is refused
// leaves the stream untouched. AppendXml may send pieces itself; the last write carries what it
// left in the text.
void IXMLDomNodeList::SaveToStream(QIODevice& AStream) const {
    int64_t indentation = 0;
    for (const IXMLDomNode* node : FItems) indentation += node->IndentationBytes();
    IXMLDomNode::CheckWritable(indentation);
    QByteArray text;
    for (const IXMLDomNode* node : FItems) node->AppendXml(text, &AStream);
    WriteAll(AStream, text);
}

// ---- IXMLDomNode

IXMLDomNode::IXMLDomNode() : FID(++gNodeCounter) {}

// Clear comes first and frees the subtree. A node that dies while still in a list then takes
// itself out, so that the parent does not keep a dangling pointer.
IXMLDomNode::~IXMLDomNode() {
    Clear();
    if (FAttached && FParent && FParent->FNodes) FParent->FNodes->Remove(this);
}

// The colon stays with the prefix: "a:item" becomes "a:" and "item", and joining both parts gives
// the qualified name again. Without a colon the search gives -1, so the name starts at 0 and the
// prefix is empty.
void IXMLDomNode::SetName(const QByteArray& QualifiedName) {
    if (QualifiedName == FNameSpace + FName) return;
    const qsizetype colon = QualifiedName.indexOf(':');
    FNameSpace = colon >= 0 ? QualifiedName.left(colon + 1) : QByteArray();
    FName = QualifiedName.mid(colon + 1);
}

// The value is kept in decoded form because AppendXml escapes it on writing; storing escaped text
// would escape it twice.
void IXMLDomNode::SetValue(const QVariant& Value) {
    const QByteArray text =
        Value.typeId() == QMetaType::QByteArray ? Value.toByteArray() : VariantToAnsiStr(Value);
    FValue = EntityDecodeA(text, false);
}

IXMLDomNodeList* IXMLDomNode::GetNodes() {
    if (!FNodes) FNodes = std::make_unique<IXMLDomNodeList>();
    return FNodes.get();
}

IXMLDomNode* IXMLDomNode::firstChild() const { return HasChild() ? FNodes->GetItem(0) : nullptr; }

// Finds its own place by a linear search of the parent's list, so walking a long list this way
// takes time that grows with the square of its length. Iterating childNodes() avoids that.
IXMLDomNode* IXMLDomNode::nextSibling() const {
    if (!FAttached || !FParent || !FParent->FNodes) return nullptr;
    const IXMLDomNodeList& siblings = *FParent->FNodes;
    const int index = siblings.IndexOf(this);
    if (index < 0 || index + 1 >= siblings.Length()) return nullptr;
    return siblings.GetItem(index + 1);
}

// A one-line display form and not XML: a node "a" with x="1" and the value 5 gives <a> x="1" = 5.
// The prefix is missing and the value is not escaped; AppendXml writes the real text.
QByteArray IXMLDomNode::Xml() const {
    QByteArray s = '<' + FName + '>';
    if (!FAttrStr.isEmpty()) s += FAttrStr;
    if (!FValue.isEmpty()) s += " = " + FValue;
    return s;
}

// Parsed on the first request and kept. From then on AttributeText writes the parsed form, not the
// raw text. The node owns the object, and Clear destroys it.
TIEDXMLAttributes* IXMLDomNode::Attributes() const {
    if (!FAttr) FAttr = std::make_unique<TIEDXMLAttributes>(FAttrStr);
    return FAttr.get();
}

QByteArray IXMLDomNode::getAttribute(const QByteArray& attr) const { return Attributes()->GetValueByName(attr); }

IXMLDomNode* IXMLDomNode::Add(IXMLDomNode* ANode) {
    if (!ANode) return nullptr;
    // Only a node with children can be an ancestor of another: the parser adds fresh leaves, so
    // building a tree stays linear in its size whatever its depth.
    if (ANode == this) throw EListError(QStringLiteral("A node cannot hold itself"));
    // The climb stops at the first node that is in no list, because the FParent of a detached node
    // is not reset and may be out of date. The check runs before the node leaves its old list, so
    // a refused node keeps its place.
    if (ANode->HasChild())
        for (const IXMLDomNode* n = this; n; n = n->FAttached ? n->FParent : nullptr)
            if (n == ANode) throw EListError(QStringLiteral("A node cannot hold itself"));
    // A node lives in one list only, or two lists would destroy it twice.
    if (ANode->FAttached) ANode->Detach();
    ANode->FParent = this;
    ANode->FIndent = FIndent + 1;
    GetNodes()->Append(ANode);
    ANode->FAttached = true;
    return ANode;
}

IXMLDomNode* IXMLDomNode::Add(const QByteArray& Header) {
    IXMLDomNode* node = Create();
    node->ParseHeader(Header);
    return Add(node);
}

// The caller owns the node afterwards. FParent keeps its old value, which is why other code trusts
// it only together with FAttached.
void IXMLDomNode::Detach() {
    if (FAttached && FParent && FParent->FNodes) FParent->FNodes->Remove(this);
    FAttached = false;
}

// A null pointer or a node that is not a child here is ignored. For a real child, ownership passes
// to the caller.
void IXMLDomNode::DetachChild(IXMLDomNode* ANode) {
    if (ANode && FNodes && FNodes->Remove(ANode)) ANode->FAttached = false;
}

void IXMLDomNode::MoveTo(IXMLDomNode* ANode) {
    if (!ANode) return;
    Detach();
    ANode->Add(this);
}

// The node must have been created with new. Neither it nor pointers into its subtree may be used
// after the call.
void IXMLDomNode::Delete() {
    Clear();
    Detach();
    delete this;
}

// The child list is moved out first, so FNodes is already null while the children die. Name,
// prefix, parent and indentation level survive, which lets the document reuse its root for each
// load.
void IXMLDomNode::Clear() {
    if (std::unique_ptr<IXMLDomNodeList> nodes = std::move(FNodes)) nodes->Clear();
    FAttr.reset();
    FValue.clear();
    FAttrStr.clear();
}

// Takes a header with or without its angle brackets. <a:item id="7"/> loses '<', '>' and '/', then
// splits into the prefix "a:", the name "item" and the attribute text id="7". The '?' at the start
// of <?xml ...?> stays in the name, and AppendXml uses it to restore the closing "?>".
void IXMLDomNode::ParseHeader(const QByteArray& Header) {
    qsizetype begin = Header.startsWith('<') ? 1 : 0;
    qsizetype end = Header.endsWith('>') ? Header.size() - 1 : Header.size();
    // The end > begin test keeps an empty header such as <> from being indexed before its first
    // character.
    if (end > begin && (Header[end - 1] == '/' || Header[end - 1] == '?')) --end;
    const QByteArray inner = Header.mid(begin, end - begin);
    // Only the blank ends the name: a name followed by a line break keeps it.
    const qsizetype blank = inner.indexOf(' ');
    const QByteArray qualified = blank >= 0 ? inner.left(blank) : inner;
    const qsizetype colon = qualified.indexOf(':');
    FNameSpace = colon >= 0 ? qualified.left(colon + 1) : QByteArray();
    FName = qualified.mid(colon + 1);
    const QByteArray attrText = blank >= 0 ? TrimLineBlanksA(inner.mid(blank + 1)) : QByteArray();
    // Stored with one leading blank so that it can follow the name directly when written.
    FAttrStr = attrText.isEmpty() ? QByteArray() : ' ' + attrText;
    if (FAttr) FAttr->Parse(FAttrStr);
}

QByteArray IXMLDomNode::AttributeText() const { return FAttr ? FAttr->Buffer() : FAttrStr; }

// The prefix takes no part in the comparison. In a partial search an empty text matches nothing,
// though every name would contain it.
bool IXMLDomNode::IsSame(const QByteArray& AName, TSearchFlags Flags) const {
    if (Flags & schPartial) return !AName.isEmpty() && UpperCaseA(FName).contains(UpperCaseA(AName));
    return CompareTextLocaleA(FName, AName) == 0;
}

// Depth counts the start node as 1. With Depth 3 the children stand on level 2, and 1 + 2 <= 3
// lets their own children in; one level further 2 + 2 > 3 ends the descent. A Depth below 1 finds
// nothing.
IXMLDomNode* IXMLDomNode::Search(const QByteArray& SubStr, int Depth, TSearchFlags Flags) {
    if (Depth < 1) return nullptr;
    if (!(Flags & schExcludeSelf) && IsSame(SubStr, Flags)) return this;
    // Document order without recursion: a stack of (list, next index) per open level.
    struct TLevel {
        const IXMLDomNodeList* List;
        qsizetype Next;
    };
    QList<TLevel> levels;
    if (Depth > 1 && FNodes) levels.append({FNodes.get(), 0});
    while (!levels.isEmpty()) {
        TLevel& level = levels.last();
        if (level.Next >= level.List->FItems.size()) {
            levels.removeLast();
            continue;
        }
        // The index moves on before a deeper level is appended. The append may relocate the stack,
        // so the reference to this level must not be used after it.
        IXMLDomNode* node = level.List->FItems[level.Next++];
        if (node->IsSame(SubStr, Flags & ~schExcludeSelf)) return node;
        // The node stands levels.size() + 1 levels below the start, counting the start as 1.
        if (levels.size() + 2 <= Depth && node->HasChild()) levels.append({node->FNodes.get(), 0});
    }
    return nullptr;
}

// Level 3 gives a line break and 4 * 2 = 8 blanks; levels 0 and 1 give no blanks. IndentationBytes
// repeats this formula, so both must change together.
void IXMLDomNode::AppendLinePrefix(QByteArray& Out) const {
    Out += "\r\n";
    Out.append(qsizetype(4) * qMax(0, FIndent - 1), ' ');
}

int64_t IXMLDomNode::IndentationBytes() const {
    // The line prefixes alone grow with the square of the depth: a chain of 100,000 elements
    // would need some 40 GB of blanks. They are counted before anything is written.
    int64_t total = 0;
    QList<const IXMLDomNode*> pending{this};
    while (!pending.isEmpty()) {
        const IXMLDomNode* node = pending.takeLast();
        const int64_t prefix = 2 + 4 * int64_t(qMax(0, node->FIndent - 1));
        // An element with children has its end tag on a line of its own and so needs the prefix
        // twice: at level 3 that is 2 * (2 + 8) = 20 bytes.
        total += node->HasChild() ? 2 * prefix : prefix;
        if (node->HasChild())
            for (const IXMLDomNode* child : node->FNodes->FItems) pending.append(child);
    }
    return total;
}

void IXMLDomNode::CheckWritable(int64_t Indentation) {
    if (Indentation > kMaxXmlIndentationBytes)
        throw EWriteError(QStringLiteral("The XML text is nested too deeply to be written (%1 bytes of indentation)")
                              .arg(Indentation));
}

// A set node means that its start tag is due; null means going on with the innermost open element.
// For a holding b with the value 1, a is opened and pushed, b is written whole on its line, then a
// has no child left and gets its end tag on a new line.
void IXMLDomNode::AppendXml(QByteArray& Out, QIODevice* Stream) const {
    // Without recursion, so that any depth of nesting can be written: a stack of the open
    // elements with the index of the next child to write. With a stream the text goes out in
    // pieces, so that memory does not grow with the size of the text.
    struct TOpen {
        const IXMLDomNode* Node;
        qsizetype Next;
    };
    QList<TOpen> open;
    const IXMLDomNode* node = this;
    while (true) {
        if (node) {
            node->AppendLinePrefix(Out);
            Out += '<' + node->FNameSpace + node->FName + node->AttributeText();
            if (!node->HasChild() && node->FValue.isEmpty()) {
                if (node->FName.startsWith('!')) Out += "-->";
                else if (node->FName.startsWith('?')) Out += "?>";
                else Out += "/>";
            } else {
                Out += '>' + XMLEscapeA(node->FValue);
                // A leaf closes on the same line, so no indentation gets into its value when the
                // text is read again.
                if (node->HasChild()) open.append({node, 0});
                else Out += "</" + node->FNameSpace + node->FName + '>';
            }
            node = nullptr;
        }
        // With a stream, whatever is below the piece size stays in Out at the end, and the caller
        // has to write it. Without one, Out collects the whole text.
        if (Stream && Out.size() >= kXmlWriteChunk) {
            WriteAll(*Stream, Out);
            Out.clear();
        }
        if (open.isEmpty()) return;
        TOpen& top = open.last();
        const QList<IXMLDomNode*>& children = top.Node->FNodes->FItems;
        if (top.Next < children.size()) {
            node = children[top.Next++];
            continue;
        }
        top.Node->AppendLinePrefix(Out);
        Out += "</" + top.Node->FNameSpace + top.Node->FName + '>';
        open.removeLast();
    }
}

void IXMLDomNode::SaveToStream(QIODevice& AStream) const {
    CheckWritable(IndentationBytes());
    QByteArray text;
    AppendXml(text, &AStream);
    WriteAll(AStream, text);
}

IXMLDomNode* IXMLDomNode::nextNode() {
    ESCWarningW(QStringLiteral("IXMLDomNode.nextNode"));
    return nullptr;
}

IXMLDomDocument* IXMLDomNode::ownerDocument() {
    ESCWarningW(QStringLiteral("IXMLDomNode.ownerDocument"));
    return nullptr;
}

IXMLDomNode* IXMLDomNode::AppendChild(IXMLDomNode*) {
    ESCWarningW(QStringLiteral("IXMLDomNode.AppendChild"));
    return nullptr;
}

void IXMLDomNode::setAttribute(const QByteArray&, const QVariant&) {
    ESCWarningW(QStringLiteral("IXMLDOMElement.setAttribute"));
}

void IXMLDomNode::removeAttribute(const QByteArray&) { ESCWarningW(QStringLiteral("removeAttribute")); }

// ---- IXMLDomDocument

IXMLDomDocument::IXMLDomDocument() : FRootNode(std::make_unique<IXMLDomNode>()) { FRootNode->FName = "root"; }

IXMLDomDocument::~IXMLDomDocument() = default;

// Only the first reason is kept, since later ones are often consequences of it. Parse empties it
// before each run.
void IXMLDomDocument::NoteError(const QByteArray& Reason) {
    if (parseError.Reason.isEmpty()) parseError.Reason = Reason;
}

// parsed tells only that the run came to its end. Whether the text was well formed has to be read
// from parseError.Reason.
void IXMLDomDocument::loadXML(const QByteArray& txt) {
    parsed = false;
    SetBuffer(txt);
    Parse();
    parsed = true;
}

void IXMLDomDocument::LoadFromFile(const QString& AFileName) {
    // Linux has no share modes; the file is read whole at once.
    const int fd = ::open(fsname::Encode(AFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is picked up straight after the failed open, before another call can overwrite it.
        const int code = SetLastOSErrorFromErrno(errno);
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, WindowsErrorText(code)));
    }
    QFile file;
    // Once opened, the QFile closes the descriptor itself; if this fails, it must be closed by
    // hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    }
    LoadFromStream(file);
    FStream = nullptr;
}

void IXMLDomDocument::LoadFromStream(QIODevice& AStream) {
    FStream = &AStream;
    if (!AStream.isReadable()) throw EReadError(QStringLiteral("Stream read error"));
    const QByteArray text = AStream.readAll();
    // readAll has no error return of its own, so for a file the device's error state tells a
    // broken read from the end of the data.
    if (const auto* file = qobject_cast<const QFileDevice*>(&AStream); file && file->error() != QFileDevice::NoError)
        throw EReadError(QStringLiteral("Stream read error"));
    if (text.isEmpty()) {
        // The tree of the previous load stays, but a caller must not take it for this stream's.
        parseError.Reason = "The stream holds no XML text";
        return;
    }
    SetBuffer(text);
    Parse();
}

void IXMLDomDocument::SetBuffer(const QByteArray& ABuffer) {
    FRootNode->Clear();
    // The parser reads the text as a C string: it ends at the first NUL byte.
    const qsizetype nul = ABuffer.indexOf('\0');
    FXMLBuffer = nul >= 0 ? ABuffer.left(nul) : ABuffer;
}

void IXMLDomDocument::Parse() {
    // Clearing here as well makes a repeated call replace the tree instead of adding to it.
    FRootNode->Clear();
    parseError.Reason.clear();
    if (!FXMLBuffer.isEmpty()) ParseNodes(FRootNode.get());
    // Shows up only if the scan noted nothing, because the first reason stays.
    if (!HasElement(*FRootNode)) NoteError("The text holds no XML element");
}

// open is the innermost element not yet closed, with ARoot as the bottom that is never closed;
// textStart is where the text of a possible leaf begins. In <a>12</a> the start tag sets textStart
// to 3, the end tag is found at 5, and the two characters between become the value.
void IXMLDomDocument::ParseNodes(IXMLDomNode* ARoot) {
    const QByteArray& t = FXMLBuffer;
    IXMLDomNode* open = ARoot;
    qsizetype textStart = 0;
    bool inComment = false;
    qsizetype pos = 0;

    auto addNode = [&](const QByteArray& tag, bool makeOpen) {
        IXMLDomNode* node = ARoot->Create();
        // Added while still a fresh leaf, so Add skips its climb to the root and the tree owns the
        // node before its header is read.
        open->Add(node);
        node->ParseHeader(tag);
        if (makeOpen) open = node;
    };

    while (true) {
        const qsizetype lt = t.indexOf('<', pos);
        if (lt < 0) break;
        const qsizetype gt = t.indexOf('>', lt + 1);
        if (gt < 0) {
            NoteError("Unterminated tag at position " + QByteArray::number(lt + 1));
            break;
        }
        const QByteArray tag = t.mid(lt, gt - lt + 1);
        pos = gt + 1;
        // The tag holds at least '<' and '>', so both this index and the last but one character
        // read below exist.
        const char second = tag[1];
        if (second == '!') {  // comment, CDATA section or doctype
            inComment = true;
            continue;
        }
        if (second == '/') {
            if (open == ARoot) {
                // More end tags than start tags: nothing is open to close, so the tag is ignored.
                NoteError("End tag " + tag + " without a start tag at position " + QByteArray::number(lt + 1));
                textStart = pos;
                continue;
            }
            // Only a leaf gets a value; text beside child elements, mostly line breaks and
            // indentation, is dropped.
            if (!open->HasChild()) open->FValue = EntityDecodeA(t.mid(textStart, lt - textStart), false);
            // Cuts off "</" and '>': </item > has 8 characters, and the 5 from index 2 on give
            // "item" after trimming.
            const QByteArray closing = TrimLineBlanksA(tag.mid(2, tag.size() - 3));
            const QByteArray expected = StructuralName(open->FNameSpace + open->FName);
            if (closing != expected)
                NoteError("End tag " + tag + " does not match <" + expected + "> at position " +
                          QByteArray::number(lt + 1));
            // The element is closed even if the names differ, so each end tag goes up exactly one
            // level. In <a><b></a> the end tag closes b with a noted mismatch, and a stays open.
            open = open->FParent;
            textStart = pos;
            continue;
        }
        if (second == '?') {
            addNode(tag, false);
        } else {
            const char last = tag[tag.size() - 2];
            if (last == '-' || last == ']') {
                if (inComment) {
                    inComment = false;
                    continue;
                }
                addNode(tag, false);
            } else if (last == '/' || last == '?') {
                addNode(tag, false);
            } else {
                addNode(tag, true);
            }
        }
        textStart = pos;
    }
    if (open != ARoot)
        NoteError("Element <" + StructuralName(open->FNameSpace + open->FName) + "> is not closed");
}

IXMLDomNode* IXMLDomDocument::firstChild() const { return FRootNode->firstChild(); }

std::unique_ptr<IXMLDomNodeList> IXMLDomDocument::selectNodes(const QByteArray& Mask) const {
    auto result = std::make_unique<IXMLDomNodeList>(true);
    QByteArray name = Mask.mid(Mask.indexOf(':') + 1);
    const qsizetype star = name.indexOf("/*");
    const bool children = star >= 0;
    if (children) name.truncate(star);
    if (!FRootNode->HasChild()) return result;
    QSet<const IXMLDomNode*> seen;
    for (const IXMLDomNode* top : *FRootNode->childNodes()) {
        if (!top->HasChild()) continue;
        for (IXMLDomNode* node : *top->childNodes()) {
            if (node->FName != name) continue;
            if (!children) {
                result->Append(node);
            } else if (node->HasChild()) {
                for (IXMLDomNode* child : *node->childNodes())
                    if (!seen.contains(child)) {
                        seen.insert(child);
                        result->Append(child);
                    }
            }
        }
    }
    return result;
}

void IXMLDomDocument::SaveToFile(const QString& AFileName) const {
    SaveStreamToFile(AFileName, [this](QIODevice& text) { SaveToStream(text); });
}

// The root node is only a holder and is not written; its children form the text. A document
// without a child list still goes through WriteAll, so an unwritable stream raises in that case
// too.
void IXMLDomDocument::SaveToStream(QIODevice& AStream) const {
    if (FRootNode->childNodes()) FRootNode->childNodes()->SaveToStream(AStream);
    else WriteAll(AStream, {});
}

void IXMLDomDocument::transformNodeToObject(IXMLDomDocument*, IXMLDomDocument*) {
    ESCWarningW(QStringLiteral("transformNodeToObject"));
}

IXMLDomNode* IXMLDomDocument::CreateCDATASection(const QByteArray&) {
    ESCWarningW(QStringLiteral("CreateCDATASection"));
    return nullptr;
}
