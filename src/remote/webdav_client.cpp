/*
 * Builds WebDAV requests as XML text and header lines, sends them through one of three HTTP back
 * ends, and turns the XML replies into lists of properties and locks. Each XML-carrying call
 * assembles its body from the registered namespaces and hands it to SendWebDavRequest, which
 * leaves the reply in FResponse and the headers in FResponseHeader. A walker then parses FResponse
 * again and refills the result lists, so a walker must run before the next request replaces the
 * reply. Lock tokens gathered by locking stay in FLockTokens and are sent along with later changes
 * until they are unlocked or Reset is called.
 */
#include "remote/webdav_client.h"

#include "foundation/date_format.h"
#include "foundation/date_time.h"
#include "foundation/protocol_log.h"
#include "foundation/xml_document.h"

#include <QBuffer>
#include <optional>
#include <QUrl>

namespace {

const QString kBadResponse = QStringLiteral("Bad server response");

// Text trimmed of every character at or below the blank at both ends.
QByteArray trimmedText(const QByteArray& Text) {
    // The cast to uchar matters where char is signed: bytes from 0x80 up, as in UTF-8 letters,
    // would otherwise be negative, count as blanks and be cut off. For text made of blanks alone
    // both ends meet and the result is empty.
    qsizetype from = 0, to = Text.size();
    while (from < to && uchar(Text[from]) <= ' ') ++from;
    while (to > from && uchar(Text[to - 1]) <= ' ') --to;
    return Text.mid(from, to - from);
}

QByteArray qualifiedName(const IXMLDomNode* Node) { return Node->namespaceURI() + Node->nodeName(); }

// The first child whose name without prefix is Name, whatever its namespace; nullptr when none.
IXMLDomNode* childNamed(const IXMLDomNode* Node, const QByteArray& Name) {
    // A null Node is accepted, so a lookup can be made on the result of an earlier one without a
    // check in between.
    if (!Node || !Node->childNodes()) return nullptr;
    for (IXMLDomNode* child : *Node->childNodes())
        if (child->nodeName() == Name) return child;
    return nullptr;
}

// A missing child and a child without text both give an empty result; callers cannot tell them
// apart.
QByteArray childText(const IXMLDomNode* Node, const QByteArray& Name) {
    const IXMLDomNode* child = childNamed(Node, Name);
    return child ? trimmedText(child->nodeValue()) : QByteArray();
}

// "HTTP/1.1 200 OK" gives 200; a line without its reason phrase (or its code) gives 0.
int statusCodeOf(const QByteArray& StatusLine) {
    const QByteArray line = trimmedText(StatusLine);
    const int first = line.indexOf(' ');
    if (first < 0) return 0;
    const QByteArray rest = line.mid(first + 1).trimmed();
    const int second = rest.indexOf(' ');
    // The code must be followed by a blank to be recognised. The resulting 0 lies below the 400
    // limit used by removeFailed and WalkLocks, so an entry with an unreadable or absent status is
    // treated as not failed.
    if (second < 0) return 0;
    bool ok = false;
    const int code = rest.left(second).toInt(&ok);
    return ok ? code : 0;
}

// The server's own responsedescription wins; without one the reason phrase of the status line is
// used, so "HTTP/1.1 404 Not Found" gives "Not Found". A line lacking either blank gives an empty
// description.
QByteArray statusDescription(const IXMLDomNode* Parent, const QByteArray& StatusLine) {
    const QByteArray description = childText(Parent, "responsedescription");
    if (!description.isEmpty()) return description;
    const QByteArray line = trimmedText(StatusLine);
    const int first = line.indexOf(' ');
    if (first < 0) return QByteArray();
    const QByteArray rest = line.mid(first + 1).trimmed();
    const int second = rest.indexOf(' ');
    return second < 0 ? QByteArray() : rest.mid(second + 1).trimmed();
}

void collectDeclarations(const IXMLDomNode* Node, TZQWebDAVNameSpaceList& List) {
    TIEDXMLAttributes* attributes = Node->Attributes();
    for (int i = 0; i < attributes->Length(); ++i) {
        const TXMLAttributeItem item = attributes->Get_Item(i);
        // The prefix test ignores case but the stored prefix keeps its spelling: "xmlns:D" is
        // added as "D", the 6 being the length of "xmlns:". A default declaration, plain "xmlns",
        // has no colon and is passed over.
        if (item.nodeName.toLower().startsWith("xmlns:")) List.Add(item.nodeName.mid(6), item.nodeValue);
    }
}

QByteArray writtenOut(const IXMLDomNode* Node) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    Node->SaveToStream(buffer);
    return buffer.data();
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped a second
// time: "a & b" becomes "a &amp; b". Quotes are left alone, which suits element text but not
// attribute values.
QByteArray escaped(const QByteArray& Value) {
    QByteArray out;
    out.reserve(Value.size());
    for (char c : Value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

bool sameUri(const QByteArray& A, const QByteArray& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// Runs from the end because Delete moves the later entries down; going forward would skip the
// entry after each deleted one.
void removeFailed(TZQWebDAVPropertyList& L) {
    for (int i = L.Count() - 1; i >= 0; --i)
        if (L.Items(i).StatusCode >= 400) L.Delete(i);
}

// The elements below Node in document order, without descending into those Enter refuses;
// without recursion, as a reply may nest very deeply.
template <class Visit>
void walkBelow(const IXMLDomNode* Node, Visit&& Enter) {
    // Serves as a stack: children are pushed last to first, so takeLast yields the first child
    // first. With children a and b, a is taken, then everything below a, and b after that.
    QList<const IXMLDomNode*> pending;
    auto pushChildren = [&pending](const IXMLDomNode* n) {
        if (!n->childNodes()) return;
        for (int i = n->childNodes()->Length() - 1; i >= 0; --i) pending.append(n->childNodes()->GetItem(i));
    };
    pushChildren(Node);
    while (!pending.isEmpty()) {
        const IXMLDomNode* n = pending.takeLast();
        // The return value of Enter decides about descent: true continues into the children of n,
        // false skips its whole subtree.
        if (Enter(n)) pushChildren(n);
    }
}

// Copies one activelock element into Lock. The lock token element is mandatory and its absence
// raises -201 with the whole reply attached; type, owner and scope are optional and leave the
// matching field as it was when missing.
void fillLock(const IXMLDomNode* Active, TZQWebDAVLock& Lock, const QByteArray& Reply) {
    Lock.TimeOut = childText(Active, "timeout");
    const IXMLDomNode* token = childNamed(Active, "locktoken");
    if (!token) throw EZQWebDAVError(kBadResponse, -201, Reply);
    Lock.LockToken = childText(token, "href");
    // The type is expressed by the name of the nested element, not by text, so an element called
    // "write" inside locktype gives "write". The scope below is read the same way.
    if (const IXMLDomNode* type = childNamed(Active, "locktype"); type && type->firstChild())
        Lock.LockType = type->firstChild()->nodeName();
    if (const IXMLDomNode* owner = childNamed(Active, "owner")) Lock.Owner = childText(owner, "href");
    if (const IXMLDomNode* scope = childNamed(Active, "lockscope"); scope && scope->firstChild()) {
        if (scope->firstChild()->nodeName() == "exclusive") Lock.LockScope = wsExclusive;
        else if (scope->firstChild()->nodeName() == "shared") Lock.LockScope = wsShared;
    }
}

// Fills Lock from every activelock element below Node, in document order. True when the last
// child examined on the way down was one: the last child of Node, or, when that is no activelock,
// its own last child, and so on.
bool searchActiveLock(const IXMLDomNode* Node, TZQWebDAVLock& Lock, const QByteArray& Reply) {
    // Each activelock met overwrites the fields set by the one before. Returning false keeps the
    // walk out of the lock's own children.
    walkBelow(Node, [&](const IXMLDomNode* n) {
        if (n->nodeName() != "activelock") return true;
        fillLock(n, Lock, Reply);
        return false;
    });
    // This second descent follows last children alone. For a prop holding a lockdiscovery that
    // holds an activelock, it answers true at the second step; for an empty lockdiscovery it stops
    // there and answers false.
    for (const IXMLDomNode* n = Node; n->childNodes() && n->childNodes()->Length() > 0;) {
        n = n->childNodes()->GetItem(n->childNodes()->Length() - 1);
        if (n->nodeName() == "activelock") return true;
    }
    return false;
}

}  // namespace

// ---- Lists.

const TZQWebDAVNameSpace* TZQWebDAVNameSpaceList::ItemByNameSpace(const QByteArray& ANameSpace) const {
    // Compares the namespace exactly, case included, and gives the first match, so when two
    // prefixes stand for one namespace the earlier one is used.
    for (const TZQWebDAVNameSpace& item : FItems)
        if (item.NameSpace == ANameSpace) return &item;
    return nullptr;
}

// Gives the prefix under which "DAV:" is registered in this list. A list without it raises -200
// instead of returning an empty prefix, which would yield names such as ":prop".
QByteArray TZQWebDAVNameSpaceList::GetDavPrefix() const {
    const TZQWebDAVNameSpace* item = ItemByNameSpace("DAV:");
    if (!item) throw EZQWebDAVError(QStringLiteral("Can not find %1 namespace").arg(QStringLiteral("DAV:")), -200, QByteArray());
    return item->Prefix;
}

const TZQWebDAVProperty* TZQWebDAVPropertyList::FindItem(const QByteArray& AUri, const QByteArray& AName,
                                                         const QByteArray& ANameSpace) const {
    // A name with a colon is taken as already qualified. Otherwise a prefix is looked up in
    // FNameSpaces, for ANameSpace or, if that is empty, for "DAV:"; with prefix "D", "getetag"
    // becomes "D:getetag". An unknown namespace throws, while an unknown property gives nullptr.
    QByteArray name = AName;
    if (!name.contains(':')) {
        if (!ANameSpace.isEmpty()) {
            const TZQWebDAVNameSpace* item = FNameSpaces->ItemByNameSpace(ANameSpace);
            if (!item)
                throw EZQWebDAVError(QStringLiteral("Can not find %1 namespace").arg(QString::fromUtf8(ANameSpace)),
                                     -200, QByteArray());
            name = item->Prefix + ':' + name;
        } else {
            name = FNameSpaces->GetDavPrefix() + ':' + name;
        }
    }
    // The address is compared without regard to case, the name exactly.
    for (const TZQWebDAVProperty& item : FItems)
        if (sameUri(item.Uri, AUri) && item.Name == name) return &item;
    return nullptr;
}

const TZQWebDAVLock* TZQWebDAVLockList::ItemByUri(const QByteArray& AUri) const {
    for (const TZQWebDAVLock& item : FItems)
        if (sameUri(item.Uri, AUri)) return &item;
    return nullptr;
}

void TZQWebDAVCapabilities::Clear() {
    WebDavClass.clear();
    PublicMethods.clear();
    AllowedMethods.clear();
}

// Takes raw header lines of the form "Name: value". Clearing first means that a header absent from
// this answer leaves its field empty instead of keeping the value of an earlier answer.
void TZQWebDAVCapabilities::ParseHeader(const QStringList& AHeader) {
    Clear();
    // Header names are matched without regard to case and the first matching line counts. The
    // optional separates a missing header from one that is present with an empty value.
    auto valueOf = [&AHeader](const QString& Name) -> std::optional<QString> {
        for (const QString& line : AHeader) {
            const int colon = line.indexOf(u':');
            if (colon > 0 && line.left(colon).trimmed().compare(Name, Qt::CaseInsensitive) == 0)
                return line.mid(colon + 1).trimmed();
        }
        return std::nullopt;
    };
    // "GET, PUT" gives "GET" and "PUT". An empty value still yields one part, an empty string, so
    // the list is not empty in that case.
    auto split = [](const QString& Value) {
        QStringList parts;
        for (const QString& part : Value.split(u',')) parts.append(part.trimmed());
        return parts;
    };
    if (auto v = valueOf(QStringLiteral("DAV"))) WebDavClass = *v;
    if (auto v = valueOf(QStringLiteral("Public"))) PublicMethods = split(*v);
    if (auto v = valueOf(QStringLiteral("Allow"))) AllowedMethods = split(*v);
}

// ---- The client.

TZQWebDav::TZQWebDav(int LibNum, TdmSyncFTP_Base* AnOwner) : FOwner(AnOwner) {
    // Any number other than 2 or 3 selects the TZQHttpCIS back end, so FHTTP is set whatever
    // LibNum holds.
    switch (LibNum) {
        case 2: FHTTP = std::make_unique<TZQHttpSBB>(this); break;
        case 3: FHTTP = std::make_unique<TZQHttpSynapse>(this); break;
        default: FHTTP = std::make_unique<TZQHttpCIS>(this); break;
    }
    // The request builders ask FNameSpaces for the "DAV:" prefix and throw when it is not
    // registered, so it is entered before any request can be made. Reset leaves this list alone.
    FNameSpaces.Add("D", "DAV:");
    LockTimeOut = QStringLiteral("Infinite, Second-86400");
    Reset();
}

TZQWebDav::~TZQWebDav() = default;

// Forgets what was learned from servers, including the lock tokens, so later requests carry no If
// lines. Settings such as the registered namespaces and LockTimeOut remain.
void TZQWebDav::Reset() {
    FCapabilities.Clear();
    FAvailableProperties.Clear();
    FResourceProperties.Clear();
    FResourceNameSpaces.Clear();
    FActiveLocks.Clear();
    FLockTokens.clear();
}

void TZQWebDav::Log(const QByteArray& Text) const {
    if (ThreadLogActive()) ThreadLog.Writeln(QByteArrayView(DateTimeToStr(LocalNow()).toUtf8() + Text));
}

// The single path for requests with WebDAV semantics apart from OPTIONS. An empty AXml sends no
// body at all. On return FResponse and FResponseHeader belong to this request, and the walkers
// read FResponse from there.
void TZQWebDav::SendWebDavRequest(const QString& AMethod, const QString& AUrl, const QByteArray& AXml,
                                  const QString& AExtraHeader) {
    Log(" WEBDAV REQUEST\r\n" + AXml + "\r\n");
    // Detaches the XML body when the function is left, also when sending throws; otherwise it
    // would still be attached for the next request. It is set up before the body is attached, so a
    // failure while attaching is covered too.
    struct ReleaseBody {
        TZQHttpBase* http;
        bool attached;
        ~ReleaseBody() {
            if (attached) http->ClearRequestXML();
        }
    } release{FHTTP.get(), !AXml.isEmpty()};
    FHTTP->StartNewRequest();
    if (!AXml.isEmpty()) {
        // The bytes in AXml are decoded as UTF-8 when no character set is chosen or UTF-8 is
        // named. For other sets each byte becomes the character of the same number.
        const bool utf8 = CharSet.isEmpty() || CharSet.compare(QStringLiteral("utf-8"), Qt::CaseInsensitive) == 0;
        FHTTP->MakeXMLRequest(utf8 ? QString::fromUtf8(AXml) : QString::fromLatin1(AXml), CharSet);
    }
    FHTTP->AssignExtraFields(AExtraHeader);
    FResponseHeader.clear();
    QBuffer reply;
    reply.open(QIODevice::ReadWrite);
    FHTTP->SendRequest(AMethod, AUrl, &FResponseHeader, &reply);
    FResponse.SetText(reply.data());
    Log(" RESPONSE\r\n" + FResponse.Text() + "\r\n");
}

// Each declaration begins with a blank, so the result can be appended straight to an element name,
// as the request builders do.
QByteArray TZQWebDav::GetNameSpaceString() const {
    QByteArray out;
    for (int i = 0; i < FNameSpaces.Count(); ++i)
        out += " xmlns:" + FNameSpaces.Items(i).Prefix + "=\"" + FNameSpaces.Items(i).NameSpace + '"';
    return out;
}

// Parses FResponse into Doc and returns the top element. The node lives in Doc, so the caller must
// keep Doc for as long as it uses the node. An empty or unparsable reply is logged and raises -201
// with the parser's reason.
IXMLDomNode* TZQWebDav::LoadResponse(IXMLDomDocument& Doc) {
    // Judged before a declaration may be inserted below, so the flag reflects what the server
    // itself wrote in its first line.
    XMLisUTF8 = FResponse.Count() > 0 && FResponse[0].toUpper().contains("UTF-8");
    // The top element is found as the sibling after the first node, which relies on the
    // declaration being that first node. A reply without one therefore gets one; otherwise the
    // element would be first, have no sibling and be rejected.
    if (FResponse.Count() > 0 && FResponse[0].left(5).toUpper() != "<?XML")
        FResponse.Insert(0, "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    const QByteArray text = FResponse.Text();
    Doc.validateOnParse = false;
    Doc.loadXML(text);
    IXMLDomNode* first = Doc.firstChild();
    if (Doc.parsed && first && first->nextSibling()) return first->nextSibling();
    Log(" INVALID WEBDAV RESPONSE: " + Doc.parseError.Reason + " (length of response:" +
        QByteArray::number(text.size()) + ")\r\n" + text + "\r\n");
    throw EZQWebDAVError(kBadResponse, -201, Doc.parseError.Reason);
}

// Shared walk of WalkProperties and WalkLocks. Calls Each for the prop elements below the top
// element, together with the two enclosing elements and the status text, and returns the reply for
// use in error messages. The nodes passed exist only during the call, as the document is local.
QByteArray TZQWebDav::WalkPropElements(int BadCode, const TPropVisit& Each) {
    IXMLDomDocument doc;
    IXMLDomNode* root = LoadResponse(doc);
    FResourceNameSpaces.Clear();
    collectDeclarations(root, FResourceNameSpaces);
    const QByteArray reply = FResponse.Text();
    walkBelow(root, [&](const IXMLDomNode* child) {
        // Servers may declare prefixes on inner elements, so declarations are gathered from each
        // element visited, the prop element included, but not from what lies inside it.
        collectDeclarations(child, FResourceNameSpaces);
        if (child->nodeName() != "prop") return true;
        const IXMLDomNode* propstat = child->parentNode();
        const IXMLDomNode* response = propstat ? propstat->parentNode() : nullptr;
        // The document's own root holds the top-level nodes and is no element of the reply.
        if (!propstat || !response || response == doc.RootNode()) throw EZQWebDAVError(kBadResponse, BadCode, reply);
        // The status stands beside prop in its parent, so one status applies to all properties
        // grouped in that prop.
        Each(child, propstat, response, childText(propstat, "status"));
        return false;
    });
    return reply;
}

// Makes one entry of L for each child of each prop element, then drops those with a status of 400
// or more. A reply with three properties found and one reported as 404 leaves three entries and
// returns 3.
int TZQWebDav::WalkProperties(TZQWebDAVPropertyList& L) {
    L.Clear();
    WalkPropElements(-1, [&](const IXMLDomNode* Prop, const IXMLDomNode* Propstat, const IXMLDomNode* Response,
                             const QByteArray& Status) {
        const QByteArray href = childText(Response, "href");
        const int code = statusCodeOf(Status);
        const QByteArray description = statusDescription(Propstat, Status);
        if (!Prop->childNodes()) return;
        for (const IXMLDomNode* value : *Prop->childNodes()) {
            TZQWebDAVProperty& p = L.Add();
            p.Uri = href;
            p.StatusCode = code;
            p.Description = description;
            p.Name = qualifiedName(value);
            p.Value = value->nodeValue();
            // Some values are given as an empty nested element instead of text. A resourcetype
            // containing a collection element thus gets the value "collection".
            if (p.Value.isEmpty() && value->firstChild()) p.Value = value->firstChild()->nodeName();
            // Runs before the failed entries are removed, so the handler is called for those as
            // well; it receives the element written out as XML next to the entry.
            if (OnGetPropertyValues) OnGetPropertyValues(this, p, writtenOut(value));
        }
    });
    removeFailed(L);
    return L.Count();
}

int TZQWebDav::WalkLocks() {
    FActiveLocks.Clear();
    const QByteArray reply = WalkPropElements(-201, [&](const IXMLDomNode* Prop, const IXMLDomNode* Propstat,
                                                        const IXMLDomNode* Response, const QByteArray& Status) {
        // The entry is added first so that it can be filled in place, and taken out again when the
        // search reports no lock. Since it was just added, it is the last one.
        TZQWebDAVLock& lock = FActiveLocks.Add();
        lock.Uri = childText(Response, "href");
        lock.StatusCode = statusCodeOf(Status);
        lock.Description = statusDescription(Propstat, Status);
        if (!searchActiveLock(Prop, lock, FResponse.Text())) FActiveLocks.Delete(FActiveLocks.Count() - 1);
    });
    // Errors are examined after the whole reply has been read, so FActiveLocks is already complete
    // when the exception for the first failed lock is raised.
    for (int i = 0; i < FActiveLocks.Count(); ++i) {
        const TZQWebDAVLock& lock = FActiveLocks.Items(i);
        if (lock.StatusCode >= 400)
            throw EZQWebDAVError(QStringLiteral("%1 - error occured while processing %2 %3")
                                     .arg(QString::fromUtf8(lock.Description), QString::fromUtf8(lock.Uri),
                                          QString::fromUtf8(lock.LockToken)),
                                 lock.StatusCode, reply);
    }
    return FActiveLocks.Count();
}

// Reads replies that report one status per resource, directly inside the response element, instead
// of one per group of properties. The entries carry address, code and description but no property
// name or value.
void TZQWebDav::MultistatusSummary() {
    IXMLDomDocument doc;
    IXMLDomNode* root = LoadResponse(doc);
    FResourceProperties.Clear();
    FResourceNameSpaces.Clear();
    collectDeclarations(root, FResourceNameSpaces);
    if (root->childNodes()) {
        for (const IXMLDomNode* response : *root->childNodes()) {
            collectDeclarations(response, FResourceNameSpaces);
            TZQWebDAVProperty& p = FResourceProperties.Add();
            p.Uri = childText(response, "href");
            const QByteArray status = childText(response, "status");
            p.StatusCode = statusCodeOf(status);
            p.Description = statusDescription(response, status);
        }
    }
    removeFailed(FResourceProperties);
}

// Must directly follow the request, as it depends on its status code and on FResponse. Code 207
// announces a multistatus body; for other codes the lists are emptied so that results of an
// earlier call do not appear to belong to this one.
void TZQWebDav::AfterTransfer() {
    if (FHTTP->StatusCode() == 207) {
        MultistatusSummary();
    } else {
        FResourceNameSpaces.Clear();
        FResourceProperties.Clear();
    }
}

QByteArray TZQWebDav::Prolog() const {
    if (CharSet.isEmpty()) return "<?xml version=\"1.0\"?>";
    return "<?xml version=\"1.0\" encoding=\"" + CharSet.toLatin1() + "\"?>";
}

// Each variant ends its own line so that header pieces can be joined directly. The default setting
// gives no header and leaves the depth to the server.
QByteArray TZQWebDav::DepthLine() const {
    switch (Depth) {
        case wdResourceOnly: return "Depth: 0\r\n";
        case wdResourceAndChildren: return "Depth: 1\r\n";
        case wdInfinity: return "Depth: infinity\r\n";
        case wdDefault: break;
    }
    return QByteArray();
}

// Gives one If line per remembered token, and nothing when no lock is held. TagUrl, when given,
// precedes the token and ties the condition to that resource; without it the condition applies to
// the address of the request.
QByteArray TZQWebDav::IfLines(const QString& TagUrl) const {
    QByteArray out;
    for (const QString& token : FLockTokens) {
        out += "If: ";
        if (!TagUrl.isEmpty()) out += '<' + TagUrl.toUtf8() + '>';
        out += "(<" + token.toUtf8() + ">)\r\n";
    }
    return out;
}

QByteArray TZQWebDav::NameElements(const QList<QByteArray>& Names, const QByteArray& D) const {
    QByteArray out;
    for (const QByteArray& name : Names) out += '<' + (name.contains(':') ? name : D + ':' + name) + "/>";
    return out;
}

// Overwriting is what the protocol assumes when the header is absent, so a line is written only to
// forbid it. Further is trimmed and closed again with one line end, since a blank line here would
// end the header block early.
QByteArray TZQWebDav::TransferLines(const QString& ADestinationUrl, bool IsOverwrite, const QByteArray& Further) const {
    QByteArray out = "Destination: " + ADestinationUrl.toUtf8() + "\r\n";
    if (!IsOverwrite) out += "Overwrite: F\r\n";
    const QByteArray further = Further.trimmed();
    if (!further.isEmpty()) out += further + "\r\n";
    return out + DepthLine();
}

// Strategy 1 asks for three named properties, enough for a plain listing, with a fixed body that
// declares its own prefix. Strategy 2 sends no body, which the protocol treats as a request for
// all properties. Any other number asks for all properties explicitly, using the registered
// namespaces.
int TZQWebDav::GetAllProperties(const QString& AUrl, int Strategy) {
    QByteArray body;
    if (Strategy == 1) {
        body = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/>"
               "<D:getlastmodified/><D:getcontentlength/></D:prop></D:propfind>";
    } else if (Strategy != 2) {
        const QByteArray d = FNameSpaces.GetDavPrefix();
        body = Prolog() + '<' + d + ":propfind" + GetNameSpaceString() + '>' + '<' + d + ":allprop/>" + "</" + d +
               ":propfind>";
    }
    SendWebDavRequest(QStringLiteral("PROPFIND"), AUrl, body, QString::fromUtf8(DepthLine()));
    return WalkProperties(FResourceProperties);
}

int TZQWebDav::GetProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames) {
    const QByteArray d = FNameSpaces.GetDavPrefix();
    const QByteArray body = Prolog() + '<' + d + ":propfind" + GetNameSpaceString() + '>' + '<' + d + ":prop>" +
                            NameElements(APropertyNames, d) + "</" + d + ":prop>" + "</" + d + ":propfind>";
    SendWebDavRequest(QStringLiteral("PROPFIND"), AUrl, body, QString::fromUtf8(DepthLine()));
    return WalkProperties(FResourceProperties);
}

QByteArray TZQWebDav::GetProperty(const QString& AUrl, const QByteArray& APropertyName) {
    GetProperties(AUrl, {APropertyName});
    // Gives a value only when exactly one property came back. With a depth that includes children
    // several may arrive, and the result is then empty, just as for a failed or missing property.
    return FResourceProperties.Count() == 1 ? FResourceProperties.Items(0).Value : QByteArray();
}

// Asks for property names without values. They go to FAvailableProperties, so the values in
// FResourceProperties survive, but FResourceNameSpaces is replaced by the declarations of this
// reply.
int TZQWebDav::GetAvailableProperties(const QString& AUrl) {
    const QByteArray d = FNameSpaces.GetDavPrefix();
    const QByteArray body = Prolog() + '<' + d + ":propfind" + GetNameSpaceString() + '>' + '<' + d + ":propname/>" +
                            "</" + d + ":propfind>";
    SendWebDavRequest(QStringLiteral("PROPFIND"), AUrl, body, QString::fromUtf8(DepthLine()));
    return WalkProperties(FAvailableProperties);
}

// Sets several properties in one request; names and values are paired by index, and unequal counts
// raise -202 before anything is sent. NameSpace is used as a prefix, not as an address, for names
// without a colon. NameSpaceString is attached directly to the element name, so it needs a leading
// blank and must declare the prefixes used.
int TZQWebDav::SetProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames,
                             const QList<QByteArray>& APropertyValues, bool SpecialSyntax, const QByteArray& NameSpace,
                             const QByteArray& NameSpaceString) {
    if (APropertyNames.size() != APropertyValues.size())
        throw EZQWebDAVError(QStringLiteral("The property set is invalid"), -202, QByteArray());
    const QByteArray d = FNameSpaces.GetDavPrefix();
    const QByteArray prefix = NameSpace.isEmpty() ? d : NameSpace;
    QByteArray values;
    for (qsizetype i = 0; i < APropertyNames.size(); ++i) {
        const QByteArray& name = APropertyNames[i];
        // A value is text: markup characters in it must not become markup of the request.
        const QByteArray value = escaped(APropertyValues[i]);
        if (SpecialSyntax) {
            // In this form the name may carry attributes after a blank. The opening tag takes it
            // whole, the closing tag only the part before the blank: a name of "x:color" followed
            // by a declaration is closed as "x:color".
            const int blank = name.indexOf(' ');
            values += '<' + name + '>' + value + "</" + (blank < 0 ? name : name.left(blank)) + '>';
        } else {
            const QByteArray qualified = name.contains(':') ? name : prefix + ':' + name;
            values += '<' + qualified + '>' + value + "</" + qualified + '>';
        }
    }
    const QByteArray body = Prolog() + '<' + d + ":propertyupdate" + NameSpaceString + '>' + '<' + d + ":set>" + '<' +
                            d + ":prop>" + values + "</" + d + ":prop>" + "</" + d + ":set>" + "</" + d +
                            ":propertyupdate>";
    Log(" WEBDAV PROPPATCH\r\n" + AUrl.toUtf8() + "\r\n" + body + "\r\n");
    SendWebDavRequest(QStringLiteral("PROPPATCH"), AUrl, body, QString::fromUtf8(IfLines()));
    return WalkProperties(FResourceProperties);
}

int TZQWebDav::SetProperty(const QString& AUrl, const QByteArray& APropertyName, const QByteArray& APropertyValue) {
    return SetProperties(AUrl, {APropertyName}, {APropertyValue}, false, QByteArray(), GetNameSpaceString());
}

// Uses the same request method as setting, with a remove element in place of set. The names travel
// as empty elements, and the count returned covers the entries not reported as failed.
int TZQWebDav::RemoveProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames) {
    const QByteArray d = FNameSpaces.GetDavPrefix();
    const QByteArray body = Prolog() + '<' + d + ":propertyupdate" + GetNameSpaceString() + '>' + '<' + d +
                            ":remove>" + '<' + d + ":prop>" + NameElements(APropertyNames, d) + "</" + d + ":prop>" +
                            "</" + d + ":remove>" + "</" + d + ":propertyupdate>";
    SendWebDavRequest(QStringLiteral("PROPPATCH"), AUrl, body, QString::fromUtf8(IfLines()));
    return WalkProperties(FResourceProperties);
}

int TZQWebDav::RemoveProperty(const QString& AUrl, const QByteArray& APropertyName) {
    return RemoveProperties(AUrl, {APropertyName});
}

void TZQWebDav::MakeDir(const QString& AUrl) {
    SendWebDavRequest(QStringLiteral("MKCOL"), AUrl, QByteArray(), QString());
    // The reply is not parsed here; the lists are emptied so that they do not show results of an
    // earlier call.
    FResourceNameSpaces.Clear();
    FResourceProperties.Clear();
}

void TZQWebDav::Delete(const QString& AUrl) {
    SendWebDavRequest(QStringLiteral("DELETE"), AUrl, QByteArray(), QString::fromUtf8(IfLines()));
    AfterTransfer();
}

void TZQWebDav::Copy(const QString& ASourceUrl, const QString& ADestinationUrl, bool IsOverwrite) {
    // The If lines are tagged with the destination because a copy changes that resource, while the
    // request itself is addressed to the source.
    SendWebDavRequest(QStringLiteral("COPY"), ASourceUrl, QByteArray(),
                      QString::fromUtf8(TransferLines(ADestinationUrl, IsOverwrite, IfLines(ADestinationUrl))));
    AfterTransfer();
}

void TZQWebDav::Move(const QString& ASourceUrl, const QString& ADestinationUrl, bool IsOverwrite,
                     const QString& theExtraHeaders) {
    // Both parts are trimmed before joining so that exactly one line end separates them. When one
    // is empty the other is used alone, without a stray blank line.
    const QByteArray ifLines = IfLines().trimmed();
    const QByteArray extra = theExtraHeaders.toUtf8().trimmed();
    const QByteArray further = !ifLines.isEmpty() && !extra.isEmpty() ? ifLines + "\r\n" + extra
                                                                       : (ifLines.isEmpty() ? extra : ifLines);
    SendWebDavRequest(QStringLiteral("MOVE"), ASourceUrl, QByteArray(),
                      QString::fromUtf8(TransferLines(ADestinationUrl, IsOverwrite, further)));
    AfterTransfer();
}

// Asks for the lockdiscovery property and hands the reply to WalkLocks, so a lock reported with a
// status of 400 or more ends in an exception instead of a count.
int TZQWebDav::GetActiveLocks(const QString& AUrl) {
    const QByteArray d = FNameSpaces.GetDavPrefix();
    const QByteArray body = Prolog() + '<' + d + ":propfind" + GetNameSpaceString() + '>' + '<' + d + ":prop>" + '<' +
                            d + ":lockdiscovery/>" + "</" + d + ":prop>" + "</" + d + ":propfind>";
    SendWebDavRequest(QStringLiteral("PROPFIND"), AUrl, body, QString::fromUtf8(DepthLine()));
    return WalkLocks();
}

// Requests a write lock; any scope other than wsShared is sent as exclusive. Returns the token,
// which is also remembered for later requests.
QByteArray TZQWebDav::Lock(const QString& AUrl) {
    const QByteArray d = FNameSpaces.GetDavPrefix();
    QByteArray body = Prolog() + '<' + d + ":lockinfo" + GetNameSpaceString() + '>' + '<' + d + ":lockscope>" + '<' +
                      d + ':' + (LockScope == wsShared ? "shared" : "exclusive") + "/>" + "</" + d + ":lockscope>" +
                      '<' + d + ":locktype>" + '<' + d + ":write/>" + "</" + d + ":locktype>";
    if (!LockOwner.isEmpty())
        body += '<' + d + ":owner>" + '<' + d + ":href>" + LockOwner.toUtf8() + "</" + d + ":href>" + "</" + d +
                ":owner>";
    body += "</" + d + ":lockinfo>";
    QByteArray header;
    if (!LockTimeOut.isEmpty()) header += "Timeout: " + LockTimeOut.toUtf8() + "\r\n";
    header += DepthLine();
    SendWebDavRequest(QStringLiteral("LOCK"), AUrl, body, QString::fromUtf8(header));
    // Without this content type the reply is not parsed: the result is empty and no token is
    // remembered.
    if (FHTTP->ResponseHeaderContentType() != QStringLiteral("text/xml")) return QByteArray();
    return LockTokenFromResponse();
}

QByteArray TZQWebDav::LockTokenFromResponse() {
    IXMLDomDocument doc;
    IXMLDomNode* root = LoadResponse(doc);
    TZQWebDAVLock lock;
    // Searches from the top element directly instead of using WalkPropElements, because the answer
    // to a lock request has its prop element on top, without the enclosing elements that walk
    // insists on.
    searchActiveLock(root, lock, FResponse.Text());
    // The token is stored once even if the server returns the same one again; a duplicate would
    // produce a second identical If line.
    if (!lock.LockToken.isEmpty() && !FLockTokens.contains(QString::fromUtf8(lock.LockToken)))
        FLockTokens.append(QString::fromUtf8(lock.LockToken));
    return lock.LockToken;
}

// A lock request without a body renews an existing lock, which is named in the If line. The token
// is remembered afterwards, so a lock obtained elsewhere can be taken over this way.
void TZQWebDav::RefreshLock(const QString& AUrl, const QString& ALockToken) {
    QByteArray header;
    if (!LockTimeOut.isEmpty()) header += "Timeout: " + LockTimeOut.toUtf8() + "\r\n";
    if (!ALockToken.isEmpty()) header += "If: (<" + ALockToken.toUtf8() + ">)\r\n";
    SendWebDavRequest(QStringLiteral("LOCK"), AUrl, QByteArray(), QString::fromUtf8(header));
    if (!ALockToken.isEmpty() && !FLockTokens.contains(ALockToken)) FLockTokens.append(ALockToken);
}

void TZQWebDav::Unlock(const QString& AUrl, const QString& ALockToken) {
    QByteArray header;
    if (!ALockToken.isEmpty()) header += "Lock-Token: <" + ALockToken.toUtf8() + ">\r\n";
    SendWebDavRequest(QStringLiteral("UNLOCK"), AUrl, QByteArray(), QString::fromUtf8(header));
    // Reached once the request has returned; if sending throws, the token stays in the list and
    // further changes still present it.
    FLockTokens.removeAll(ALockToken);
}

void TZQWebDav::GetCapabilities(const QString& AUrl) {
    FResponseHeader.clear();
    // Goes to the back end directly, as the answer lies in the headers alone. No reply buffer is
    // passed and FResponse keeps the text of the previous request.
    FHTTP->SendRequest(QStringLiteral("OPTIONS"), AUrl, &FResponseHeader, nullptr);
    FCapabilities.ParseHeader(FResponseHeader);
}

// Reduces a property listing to one entry per resource. How far the listing reaches depends on
// Depth, as for the other property requests.
int TZQWebDav::ListDir(const QString& AUrl) {
    GetAllProperties(AUrl, 0);
    // The entries are copied out first because FResourceProperties is both the source and the list
    // being refilled.
    QList<TZQWebDAVProperty> all;
    for (int i = 0; i < FResourceProperties.Count(); ++i) all.append(FResourceProperties.Items(i));
    FResourceProperties.Clear();
    const QUrl base = QUrl::fromUserInput(AUrl);
    for (qsizetype i = 0; i < all.size(); ++i) {
        // The entries of one resource follow each other, one per property, so comparing with the
        // predecessor suffices: three for "/a/" and two for "/a/x" become two entries, each
        // keeping its first property. The comparison uses the copied list, whose addresses have
        // not been rewritten.
        if (i > 0 && sameUri(all[i].Uri, all[i - 1].Uri)) continue;
        TZQWebDAVProperty& p = FResourceProperties.Add();
        p = all[i];
        // Servers may answer with a path alone, which is completed from the address asked for:
        // "/a/x" gains its scheme and host. Addresses already starting with "http" stay as they
        // are, and percent encoding is kept by working on the encoded form.
        if (!all[i].Uri.toLower().startsWith("http")) p.Uri = base.resolved(QUrl::fromEncoded(all[i].Uri)).toEncoded();
    }
    return FResourceProperties.Count();
}
