// The WebDAV client: property queries and updates, collections, copy, move, delete, locks and
// capability queries as requests with XML bodies, sent through one HTTP client of library 1, 2 or
// 3; the XML replies are parsed into lists of properties, namespaces and locks.
//
// Failure contract: an unusable reply raises EZQWebDAVError (-201 not XML or a lock without its
// token, -1 a property without its response, -202 names and values of different count, -200 a
// missing namespace, a failed lock's own status); the HTTP client's failures (EZQHttpError,
// EZQSocketError, Exception) pass through unchanged.
#pragma once

#include "foundation/ansi_string_list.h"
#include "remote/http_client.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IXMLDomNode;
class TdmSyncFTP_Base;

enum TZQWebDAVDepth { wdDefault, wdResourceOnly, wdResourceAndChildren, wdInfinity };
enum TZQWebDAVLockScope { wsExclusive, wsShared };

class EZQWebDAVError : public EZQSocketError {
public:
    EZQWebDAVError(const QString& AErrorMsg, int64_t AErrorCode, const QByteArray& AResponseText)
        : EZQSocketError(AErrorMsg, AErrorCode), ResponseText(AResponseText) {}
    QByteArray ResponseText;
};

struct TZQWebDAVNameSpace {
    QByteArray Prefix;
    QByteArray NameSpace;
};

class TZQWebDAVNameSpaceList {
public:
    TZQWebDAVNameSpace& Add() { return FItems.emplace_back(); }
    void Add(const QByteArray& Prefix, const QByteArray& NameSpace) { FItems.append({Prefix, NameSpace}); }
    int Count() const { return int(FItems.size()); }
    const TZQWebDAVNameSpace& Items(int Index) const { return FItems.at(Index); }
    void Clear() { FItems.clear(); }
    // The first item of exactly that namespace, nullptr when none.
    const TZQWebDAVNameSpace* ItemByNameSpace(const QByteArray& ANameSpace) const;
    // The prefix of "DAV:"; raises EZQWebDAVError -200 when it is not declared.
    QByteArray GetDavPrefix() const;
    void Assign(const TZQWebDAVNameSpaceList& Source) { FItems = Source.FItems; }

private:
    QList<TZQWebDAVNameSpace> FItems;
};

struct TZQWebDAVProperty {
    QByteArray Name;  // qualified, as it stood in the reply
    QByteArray Value;
    int StatusCode = 0;
    QByteArray Description;
    QByteArray Uri;
    QByteArray Tag;
};

class TZQWebDAVPropertyList {
public:
    explicit TZQWebDAVPropertyList(const TZQWebDAVNameSpaceList* ANameSpaces) : FNameSpaces(ANameSpaces) {}
    TZQWebDAVProperty& Add() { return FItems.emplace_back(); }
    int Count() const { return int(FItems.size()); }
    const TZQWebDAVProperty& Items(int Index) const { return FItems.at(Index); }
    TZQWebDAVProperty& Items(int Index) { return FItems[Index]; }
    void Delete(int Index) { FItems.removeAt(Index); }
    void Clear() { FItems.clear(); }
    // The first item of that resource (ASCII case ignored) and qualified name; an unqualified
    // name takes the prefix of ANameSpace, or the DAV prefix. nullptr when none; raises
    // EZQWebDAVError -200 for a namespace the reply did not declare.
    const TZQWebDAVProperty* FindItem(const QByteArray& AUri, const QByteArray& AName,
                                      const QByteArray& ANameSpace = QByteArray()) const;

private:
    const TZQWebDAVNameSpaceList* FNameSpaces;
    QList<TZQWebDAVProperty> FItems;
};

struct TZQWebDAVLock {
    int StatusCode = 0;
    QByteArray Description, Uri, TimeOut, LockToken, LockType, Owner;
    TZQWebDAVLockScope LockScope = wsExclusive;
};

class TZQWebDAVLockList {
public:
    TZQWebDAVLock& Add() { return FItems.emplace_back(); }
    int Count() const { return int(FItems.size()); }
    const TZQWebDAVLock& Items(int Index) const { return FItems.at(Index); }
    TZQWebDAVLock& Items(int Index) { return FItems[Index]; }
    void Delete(int Index) { FItems.removeAt(Index); }
    void Clear() { FItems.clear(); }
    const TZQWebDAVLock* ItemByUri(const QByteArray& AUri) const;

private:
    QList<TZQWebDAVLock> FItems;
};

class TZQWebDAVCapabilities {
public:
    QString WebDavClass;
    QStringList PublicMethods;
    QStringList AllowedMethods;
    void Clear();
    // From reply header lines: "DAV", "Public" and "Allow", names in any case.
    void ParseHeader(const QStringList& AHeader);
};

using TZQWebDAVPropertyEvent =
    std::function<void(void* Sender, const TZQWebDAVProperty& AProperty, const QByteArray& AXml)>;

class TZQWebDav {
public:
    // LibNum 2 and 3 pick those HTTP clients, anything else library 1. AnOwner is the back-end that
    // judges server certificates; it may be none.
    TZQWebDav(int LibNum, TdmSyncFTP_Base* AnOwner);
    ~TZQWebDav();
    TZQWebDav(const TZQWebDav&) = delete;
    TZQWebDav& operator=(const TZQWebDav&) = delete;

    TdmSyncFTP_Base* Owner() const { return FOwner; }
    TZQHttpBase* HTTPObject() const { return FHTTP.get(); }

    const TZQWebDAVPropertyList& AvailableProperties() const { return FAvailableProperties; }
    const TZQWebDAVPropertyList& ResourceProperties() const { return FResourceProperties; }
    const TZQWebDAVNameSpaceList& ResourceNameSpaces() const { return FResourceNameSpaces; }
    const TZQWebDAVLockList& ActiveLocks() const { return FActiveLocks; }
    const TAnsiStringList& Response() const { return FResponse; }
    const TZQWebDAVCapabilities& Capabilities() const { return FCapabilities; }
    const QStringList& LockTokens() const { return FLockTokens; }
    const QStringList& ResponseHeader() const { return FResponseHeader; }

    QString LockTimeOut;
    QString LockOwner;
    TZQWebDAVLockScope LockScope = wsExclusive;
    TZQWebDAVDepth Depth = wdDefault;
    QString CharSet;
    TZQWebDAVPropertyEvent OnGetPropertyValues;
    // The last reply declared UTF-8 in its first line.
    bool XMLisUTF8 = false;

    const TZQWebDAVNameSpaceList& NameSpaces() const { return FNameSpaces; }
    void SetNameSpaces(const TZQWebDAVNameSpaceList& Value) { FNameSpaces.Assign(Value); }

    void Reset();
    void Close() { FHTTP->Close(); }
    void Abort() { FHTTP->Abort(); }
    void ResetAbortFlag() { FHTTP->ResetAbortFlag(); }
    void Get(const QString& AUrl, QIODevice* ADestination) { FHTTP->Get(AUrl, ADestination); }
    void Put(const QString& AUrl, QIODevice* ASource) { FHTTP->Put(AUrl, ASource); }

    void SendWebDavRequest(const QString& AMethod, const QString& AUrl, const QByteArray& AXml,
                           const QString& AExtraHeader = QString());
    // " xmlns:<prefix>="<namespace>"" for each namespace used in requests.
    QByteArray GetNameSpaceString() const;

    // Each returns the number of entries that went into its list.
    int GetAllProperties(const QString& AUrl, int Strategy = 0);
    int ListDirDetailed(const QString& AUrl) { return GetAllProperties(AUrl, 0); }
    int GetProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames);
    QByteArray GetProperty(const QString& AUrl, const QByteArray& APropertyName);
    int GetAvailableProperties(const QString& AUrl);
    int SetProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames,
                      const QList<QByteArray>& APropertyValues, bool SpecialSyntax, const QByteArray& NameSpace,
                      const QByteArray& NameSpaceString);
    int SetProperty(const QString& AUrl, const QByteArray& APropertyName, const QByteArray& APropertyValue);
    int RemoveProperties(const QString& AUrl, const QList<QByteArray>& APropertyNames);
    int RemoveProperty(const QString& AUrl, const QByteArray& APropertyName);
    void MakeDir(const QString& AUrl);
    void Delete(const QString& AUrl);
    void Copy(const QString& ASourceUrl, const QString& ADestinationUrl, bool IsOverwrite);
    void Move(const QString& ASourceUrl, const QString& ADestinationUrl, bool IsOverwrite,
              const QString& theExtraHeaders = QString());
    int GetActiveLocks(const QString& AUrl);
    // The new lock's token; empty when the reply is not typed exactly "text/xml".
    QByteArray Lock(const QString& AUrl);
    void RefreshLock(const QString& AUrl, const QString& ALockToken);
    void Unlock(const QString& AUrl, const QString& ALockToken);
    void GetCapabilities(const QString& AUrl);
    int ListDir(const QString& AUrl);

    // Connection settings, passed to the HTTP client.
    QString UserName() const { return FHTTP->GetUserName(); }
    void SetUserName(const QString& V) { FHTTP->SetUserName(V); }
    QString Password() const { return FHTTP->GetPassword(); }
    void SetPassword(const QString& V) { FHTTP->SetPassword(V); }
    int Port() const { return FHTTP->GetPort(); }
    void SetPort(int V) { FHTTP->SetPort(V); }
    int Timeout() const { return FHTTP->GetTimeout(); }
    void SetTimeout(int V) { FHTTP->SetTimeout(V); }
    int BitsPerSec() const { return FHTTP->GetBitsPerSec(); }
    void SetBitsPerSec(int V) { FHTTP->SetBitsPerSec(V); }
    QString UserAgent() const { return FHTTP->GetUserAgent(); }
    void SetUserAgent(const QString& V) { FHTTP->SetUserAgent(V); }
    int MaxAuthRetries() const { return FHTTP->GetMaxAuthRetries(); }
    void SetMaxAuthRetries(int V) { FHTTP->SetMaxAuthRetries(V); }
    TZQAuthenticationType AuthenticationType() const { return FHTTP->GetAuthenticationType(); }
    void SetAuthenticationType(TZQAuthenticationType V) { FHTTP->SetAuthenticationType(V); }
    QString ExtraCustomHeaderField() const { return FHTTP->GetExtraCustomHeaderField(); }
    void SetExtraCustomHeaderField(const QString& V) { FHTTP->SetExtraCustomHeaderField(V); }
    bool UseExpect100() const { return FHTTP->GetUseExpect100(); }
    void SetUseExpect100(bool V) { FHTTP->SetUseExpect100(V); }
    QString ProxyServer() const { return FHTTP->GetProxyServer(); }
    void SetProxyServer(const QString& V) { FHTTP->SetProxyServer(V); }
    QString ProxyUsername() const { return FHTTP->GetProxyUsername(); }
    void SetProxyUsername(const QString& V) { FHTTP->SetProxyUsername(V); }
    QString ProxyPassword() const { return FHTTP->GetProxyPassword(); }
    void SetProxyPassword(const QString& V) { FHTTP->SetProxyPassword(V); }
    int ProxyPort() const { return FHTTP->GetProxyPort(); }
    void SetProxyPort(int V) { FHTTP->SetProxyPort(V); }
    TZQAuthenticationType ProxyAuthentication() const { return FHTTP->GetProxyAuthentication(); }
    void SetProxyAuthentication(TZQAuthenticationType V) { FHTTP->SetProxyAuthentication(V); }
    void SetOnHttpRedirect(const TZQHttpRedirectEvent& V) { FHTTP->SetOnHttpRedirect(V); }
    void SetOnHttpResponse(const TZQHttpResponseEvent& V) { FHTTP->SetOnHttpResponse(V); }
    void SetOnProgress(const TZQProgressEvent& V) { FHTTP->SetOnProgress(V); }

    // Reading the reply in Response (the requests above call these once it has arrived):
    // properties into L (one of this client's lists), the active locks, the per-resource status
    // of a transfer, the token of a new lock.
    void SetResponse(const QByteArray& Reply) { FResponse.SetText(Reply); }
    int WalkProperties(TZQWebDAVPropertyList& L);
    int WalkLocks();
    void MultistatusSummary();
    QByteArray LockTokenFromResponse();
    TZQWebDAVPropertyList& ResourcePropertiesList() { return FResourceProperties; }

private:
    // The reply as a tree; its root element, or EZQWebDAVError -201.
    IXMLDomNode* LoadResponse(class IXMLDomDocument& Doc);
    // Loads the reply and calls Each for every "prop" element with its "propstat" and "response"
    // ancestors and the propstat's status line, collecting the name-space declarations on the way;
    // a "prop" without both ancestors raises EZQWebDAVError with BadCode. The reply's text.
    using TPropVisit = std::function<void(const IXMLDomNode* Prop, const IXMLDomNode* Propstat,
                                          const IXMLDomNode* Response, const QByteArray& Status)>;
    QByteArray WalkPropElements(int BadCode, const TPropVisit& Each);
    // After DELETE, COPY, MOVE: a 207 reply summarised, any other clears the lists.
    void AfterTransfer();
    QByteArray Prolog() const;
    QByteArray DepthLine() const;
    QByteArray IfLines(const QString& TagUrl = QString()) const;
    QByteArray NameElements(const QList<QByteArray>& Names, const QByteArray& D) const;
    QByteArray TransferLines(const QString& ADestinationUrl, bool IsOverwrite, const QByteArray& Further) const;
    void Log(const QByteArray& Text) const;

    TdmSyncFTP_Base* FOwner;
    std::unique_ptr<TZQHttpBase> FHTTP;
    TZQWebDAVNameSpaceList FNameSpaces;
    TZQWebDAVNameSpaceList FResourceNameSpaces;
    TZQWebDAVPropertyList FAvailableProperties{&FResourceNameSpaces};
    TZQWebDAVPropertyList FResourceProperties{&FResourceNameSpaces};
    TAnsiStringList FResponse;
    TZQWebDAVCapabilities FCapabilities;
    TZQWebDAVLockList FActiveLocks;
    QStringList FLockTokens;
    QStringList FResponseHeader;
};
