// A small, lenient XML reader and writer on 8-bit text, with DOM-style names. The WebDAV, S3 and
// Google back-ends, the profile XML import and the monitoring window's profile lists read server
// answers and exported files through it; it can also write a tree back as indented XML.
//
// The reader takes bytes as they are (no encoding handling) and never refuses input: malformed
// text yields a partial tree, and the document's parseError.Reason then names the first problem
// found (an empty Reason means the text was well formed enough to trust). Element text is kept
// raw between a leaf element's start and end tag, entity-decoded; text between child elements is
// dropped; attribute values are kept as written and parsed only when first asked for.
//
// Failure contract: parsing and searching never raise; list access by a bad index raises
// EListError; file loading raises EFOpenError, file saving EFCreateError or EWriteError (the target
// is then left as it was), stream writing EWriteError.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>

class IXMLDomNode;
class IXMLDomDocument;

// Search flags: schPartial makes the name test "contains" instead of "equals"; schExcludeSelf
// leaves out the node the search starts from.
enum TSearchFlag : uint8_t { schPartial = 1 << 0, schExcludeSelf = 1 << 1 };
using TSearchFlags = uint8_t;

struct TXMLAttributeItem {
    QByteArray nodeName;
    QByteArray nodeValue;
};

// The attributes of one tag, parsed from its raw attribute text. All attributes live in one buffer,
// each as ' name="value"'; positions into it are 1-based.
class TIEDXMLAttributes {
public:
    TIEDXMLAttributes() = default;
    explicit TIEDXMLAttributes(const QByteArray& AttrText) { Parse(AttrText); }

    // Replaces the list by the attributes of AttrText. Tokens end at blanks outside double quotes
    // only (TAB, CR and LF do not separate attributes); single quotes are not quotes.
    void Parse(const QByteArray& AttrText);
    void Clear();

    int Length() const { return int(FItems.size()); }
    // Raise EListError for an index outside 0 .. Length - 1.
    TXMLAttributeItem Get_Item(int Index) const;
    void GetAttrData(int Index, QByteArray& AName, QByteArray& AValue) const;
    // 'name="value"', the attribute's piece without its leading blank.
    QByteArray GetAttrStr(int Index) const;
    // 1-based position in the buffer of the blank that starts the attribute's piece.
    int PosByIdx(int Index) const;

    // Index of the first attribute whose name equals Name ignoring (ASCII) case, -1 when none; p is
    // then the 1-based position of that name in the buffer (0 when none).
    int AttrByName(const QByteArray& Name, int& p) const;
    // The value of the attribute AttrByName finds; empty when there is none.
    QByteArray GetValueByName(const QByteArray& Name) const;

    // Every attribute as ' name="value"', as the writer puts it into a tag.
    const QByteArray& Buffer() const { return FBuffer; }

private:
    struct TLengths {
        int32_t NameLen;
        int32_t ValueLen;
    };
    void CheckIndex(int Index) const;

    QByteArray FBuffer;
    QList<TLengths> FItems;
};

// A list of nodes. A list that owns its nodes (every child list) destroys them when it is cleared
// or destroyed; a list with NotOurNodes (the answer of selectNodes) only refers to them.
class IXMLDomNodeList {
public:
    explicit IXMLDomNodeList(bool ANotOurNodes = false) : NotOurNodes(ANotOurNodes) {}
    ~IXMLDomNodeList();
    IXMLDomNodeList(const IXMLDomNodeList&) = delete;
    IXMLDomNodeList& operator=(const IXMLDomNodeList&) = delete;

    bool NotOurNodes;

    void Clear();
    int Length() const { return int(FItems.size()); }
    // Raises EListError for an index outside 0 .. Length - 1.
    IXMLDomNode* GetItem(int Index) const;
    IXMLDomNode* operator[](int Index) const { return GetItem(Index); }
    int IndexOf(const IXMLDomNode* ANode) const;

    // IXMLDomNode::Search over each node of the list in turn; the first hit, nullptr when none.
    IXMLDomNode* Search(const QByteArray& SubStr, int Depth, TSearchFlags Flags) const;
    // Writes each node with its subtree. Raises EWriteError when the stream refuses the text.
    void SaveToStream(QIODevice& AStream) const;

    QList<IXMLDomNode*>::const_iterator begin() const { return FItems.cbegin(); }
    QList<IXMLDomNode*>::const_iterator end() const { return FItems.cend(); }

private:
    friend class IXMLDomNode;
    friend class IXMLDomDocument;
    void Append(IXMLDomNode* ANode) { FItems.append(ANode); }
    bool Remove(const IXMLDomNode* ANode);
    // Destroys the nodes and their subtrees.
    static void DestroyNodes(QList<IXMLDomNode*> Nodes);

    QList<IXMLDomNode*> FItems;
};

// One element (or declaration) of the tree. A node belongs to its parent's child list; a node
// taken out with Detach belongs to the caller, who deletes it or adds it elsewhere.
class IXMLDomNode {
public:
    IXMLDomNode();
    // Destroys the subtree and takes the node out of its parent's list when it is still in it.
    virtual ~IXMLDomNode();
    IXMLDomNode(const IXMLDomNode&) = delete;
    IXMLDomNode& operator=(const IXMLDomNode&) = delete;

    // A new node of the same class, for the parser and Add(Header).
    virtual IXMLDomNode* Create() const { return new IXMLDomNode; }

    // Free for the caller; never touched here.
    void* Data = nullptr;
    // Set at creation and not consulted.
    bool AutoCreate = true;

    const QByteArray& nodeName() const { return FName; }
    const QByteArray& baseName() const { return FName; }
    // The namespace prefix with its colon ("D:" for D:href), empty when none.
    const QByteArray& namespaceURI() const { return FNameSpace; }
    const QByteArray& nodeValue() const { return FValue; }
    QVariant GetValue() const { return QVariant(FValue); }
    // The name from a qualified name, split at its first colon as the parser does.
    void SetName(const QByteArray& QualifiedName);
    // The value from the variant's text (a byte array as it is, other texts in the ANSI code page),
    // entity-decoded.
    void SetValue(const QVariant& Value);

    IXMLDomNode* parentNode() const { return FParent; }
    // The child list, nullptr while the node never had one.
    IXMLDomNodeList* childNodes() const { return FNodes.get(); }
    // The child list, created when missing.
    IXMLDomNodeList* GetNodes();
    IXMLDomNode* firstChild() const;
    // The next node in the parent's list; nullptr for the last one and for a node in no list.
    IXMLDomNode* nextSibling() const;
    bool HasChild() const { return FNodes && FNodes->Length() > 0; }
    bool IsSingle() const { return !HasChild() && FValue.isEmpty(); }
    // A one-line description for logs: "<name>", the attribute text, " = value". Not XML.
    QByteArray Xml() const;

    // Depth in the tree: 0 for a document's internal root, parent's depth + 1 for an added node.
    int Indent() const { return FIndent; }
    // Serial number from a process-wide counter.
    int ID() const { return FID; }
    // The raw attribute text of the tag: one leading blank and the text as written, trimmed; empty
    // when the tag had none.
    const QByteArray& AttrStr() const { return FAttrStr; }

    // The parsed attributes, built from the raw attribute text on first use.
    TIEDXMLAttributes* Attributes() const;
    TIEDXMLAttributes* GetAttr() const { return Attributes(); }
    // The value of the attribute of that name (ignoring case), empty when absent.
    QByteArray getAttribute(const QByteArray& attr) const;

    // Makes ANode the last child (taking it out of a list it is in first) and returns it. Raises
    // EListError when ANode is this node or one of its ancestors.
    virtual IXMLDomNode* Add(IXMLDomNode* ANode);
    // Takes name, prefix and attribute text from a complete start tag, as the reader does; a
    // parsed attribute list is parsed again from the new text.
    void ParseHeader(const QByteArray& Header);
    // Adds a new node made from a complete start tag ("<D:href a="1">", "<x/>").
    virtual IXMLDomNode* Add(const QByteArray& Header);
    // Takes the node out of its parent's list; it stays alive and keeps its parent reference.
    void Detach();
    void DetachChild(IXMLDomNode* ANode);
    void MoveTo(IXMLDomNode* ANode);
    // Clears, detaches and destroys the node.
    void Delete();
    // Destroys children and attributes, empties value and attribute text.
    void Clear();

    // schPartial: the upper-cased AName occurs in the upper-cased name; otherwise the name equals
    // AName ignoring case (locale comparison). An empty AName never matches partially.
    bool IsSame(const QByteArray& AName, TSearchFlags Flags) const;
    // The first node in document order within Depth levels (1 = this node only) whose name
    // matches by IsSame; schExcludeSelf leaves out this node only. nullptr when none.
    IXMLDomNode* Search(const QByteArray& SubStr, int Depth, TSearchFlags Flags);
    // Writes the node and its subtree, 4 blanks of indentation per level, each tag on its own
    // CR LF line. Raises EWriteError when the stream refuses the text, and before writing anything
    // when the tree is nested so deeply that its indentation alone would exceed 1 GiB.
    void SaveToStream(QIODevice& AStream) const;

    // Not offered by this model: each shows a warning naming itself and does nothing.
    IXMLDomNode* nextNode();
    IXMLDomDocument* ownerDocument();
    IXMLDomNode* AppendChild(IXMLDomNode* child);
    void setAttribute(const QByteArray& AName, const QVariant& AValue);
    void removeAttribute(const QByteArray& attr);

private:
    friend class IXMLDomDocument;
    friend class IXMLDomNodeList;
    // Appends the node and its subtree; with a stream, hands full pieces of Out over to it.
    void AppendXml(QByteArray& Out, QIODevice* Stream) const;
    void AppendLinePrefix(QByteArray& Out) const;
    // Blanks and line breaks the writer puts in front of the subtree's tags.
    int64_t IndentationBytes() const;
    // Raises EWriteError for a text whose indentation alone would exceed 1 GiB.
    static void CheckWritable(int64_t Indentation);
    QByteArray AttributeText() const;

    QByteArray FName;
    QByteArray FNameSpace;
    IXMLDomNode* FParent = nullptr;
    // Whether the node is in FParent's list: a detached node keeps FParent, which may be gone.
    bool FAttached = false;
    std::unique_ptr<IXMLDomNodeList> FNodes;
    mutable std::unique_ptr<TIEDXMLAttributes> FAttr;
    QByteArray FAttrStr;
    QByteArray FValue;
    int32_t FIndent = 0;
    int32_t FID;
};

// Why the last load did not give a trustworthy tree; Reason is empty after a clean parse.
class IXMLDOMParseError {
public:
    QByteArray Reason;
};

// A document: an internal node named "root", not part of the text, holds the top-level nodes (the
// ?xml declaration included) as its children.
class IXMLDomDocument {
public:
    IXMLDomDocument();
    virtual ~IXMLDomDocument();
    IXMLDomDocument(const IXMLDomDocument&) = delete;
    IXMLDomDocument& operator=(const IXMLDomDocument&) = delete;

    // Kept for callers; never consulted.
    bool validateOnParse = false;
    // False while loadXML runs, true after it.
    bool parsed = false;
    IXMLDOMParseError parseError;

    void loadXML(const QByteArray& txt);
    // Reads the whole file and parses it. Raises EFOpenError or EReadError.
    void LoadFromFile(const QString& AFileName);
    // Parses everything from the stream's position to its end; a stream with nothing left keeps
    // the tree (parseError then says so). Raises EReadError when the stream cannot be read.
    void LoadFromStream(QIODevice& AStream);
    // Clears the tree and sets the text that Parse reads (up to its first NUL byte).
    void SetBuffer(const QByteArray& ABuffer);
    // Clears the tree and parses the text.
    void Parse();
    // The lenient parser: adds the nodes of the text below ARoot and notes the first problem in
    // parseError.
    virtual void ParseNodes(IXMLDomNode* ARoot);

    IXMLDomNode* RootNode() const { return FRootNode.get(); }
    // The first top-level node (the ?xml declaration when there is one), nullptr when none.
    IXMLDomNode* firstChild() const;
    // The nodes named by Mask on the second level of the document only (the children of the
    // top-level nodes). Mask's text after its first colon is the name (case-sensitive); a name
    // ending in "/*" collects the children of the matching nodes instead. An empty tree gives an
    // empty list. The list refers to nodes of this document.
    std::unique_ptr<IXMLDomNodeList> selectNodes(const QByteArray& Mask) const;

    // Write every top-level node. The file goes through the safe replace: it raises EFCreateError
    // or EWriteError and leaves an existing file as it was.
    void Save(const QString& fn) const { SaveToFile(fn); }
    void SaveToFile(const QString& AFileName) const;
    void SaveToStream(QIODevice& AStream) const;

    // The stream last loaded from (not owned; nullptr after a file load, whose stream is gone).
    QIODevice* Stream() const { return FStream; }
    // The text last set or loaded.
    const QByteArray& XMLBuffer() const { return FXMLBuffer; }

    // Not offered by this model: each shows a warning naming itself and does nothing.
    void transformNodeToObject(IXMLDomDocument* TransDoc, IXMLDomDocument* ResDoc);
    IXMLDomNode* CreateCDATASection(const QByteArray& txt);

private:
    void NoteError(const QByteArray& Reason);

    std::unique_ptr<IXMLDomNode> FRootNode;
    QIODevice* FStream = nullptr;
    QByteArray FXMLBuffer;
};
