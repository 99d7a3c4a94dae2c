// The web-site source's listings: a folder's index page and the pages it lists are fetched and
// scanned for links, which become file and folder items of the folder or, when they lead
// elsewhere, additional items that wait for their folder or go to the preparation at once.
#include "backends/website/page_scanner.h"
#include "backends/website/website_backend.h"

#include "foundation/internet_dates.h"
#include "foundation/path_utils.h"
#include "foundation/question_host.h"
#include "foundation/text_file.h"
#include "foundation/url_pieces.h"
#include "foundation/url_xml_codecs.h"
#include "prep/sync_profile_prep.h"
#include "profile/sync_selection.h"
#include "profile/timer_log.h"

#include <QBuffer>
#include <QCryptographicHash>

namespace {

// The values choose the counter label that UpdateLabel refreshes; the counts themselves are
// members of the back-end.
enum { kFilesFound, kFilesToParse, kParsed, kFoldersFound, kMissing };

// Without a progress window nothing stops. A stop spares the remaining size and time requests,
// while the items are still added with what is known.
bool progressStops(TFListProgress* lp) { return lp && (lp->Skipping() || lp->Canceling()); }

// "a/b/" gives "b", and a path without a slash comes back whole, because lastIndexOf then answers
// -1 and the cut starts at 0.
QByteArray lastSegment(const QByteArray& Path) {
    const QByteArray p = RemoveTrailingSlashA(Path);
    return p.mid(p.lastIndexOf('/') + 1);
}

// A path without the query its last segment may hold (as look-alikes, from "¿" on).
QByteArray withoutQuery(const QByteArray& Path) {
    // The two bytes are "¿" in UTF-8, so "list.php¿p=2" gives "list.php". Without this cut a page
    // with a query would not be recognised by its extension.
    const int look = Path.indexOf("\xc2\xbf");
    return look < 0 ? Path : Path.left(look);
}

// A page's URL without its query.
QByteArray withoutUrlQuery(const QByteArray& Url) {
    const int query = Url.indexOf('?');
    return query < 0 ? Url : Url.left(query);
}

// The segments of a path that name something ("a//b/" has two).
int levelsOf(const QByteArray& Path) {
    // Empty segments are skipped so that leading, trailing and doubled slashes do not change the
    // depth ListFolder works out from two such counts.
    int levels = 0;
    for (const QByteArray& segment : Path.split('/'))
        if (!segment.isEmpty()) ++levels;
    return levels;
}

QByteArray shortened(const QByteArray& Text) { return Text.size() <= 200 ? Text : Text.left(200) + "..."; }

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives an empty path. The climb in ScanLinks relies on
// the result getting shorter until nothing is left.
QByteArray parentOf(const QByteArray& Path) {
    const QByteArray p = RemoveTrailingSlashA(Path);
    const int slash = p.lastIndexOf('/');
    return slash <= 0 ? (slash == 0 ? QByteArray("/") : QByteArray()) : p.left(slash);
}

}  // namespace

// Without a progress window the call does nothing, so callers need not test for one. The labels
// for found files and parsed pages are also made visible here.
void TdmCIShttp::UpdateLabel(int Which) {
    TFListProgress* lp = GetCurrentListProgress();
    if (!lp) return;
    switch (Which) {
        case kFilesFound:
            lp->lbParsingFoundFiles.Caption = QString::number(FilesFound);
            lp->lbParsingFoundFiles.Shown = true;
            break;
        case kFilesToParse: lp->lbFilesToParse.Caption = QString::number(FilesToParse); break;
        case kParsed:
            lp->lbParsed.Caption = QString::number(ParseCounter);
            lp->lbParsed.Shown = true;
            break;
        case kFoldersFound: lp->lbParsingFoundFolders.Caption = QString::number(FoldersFound); break;
        case kMissing: lp->lbMissing.Caption = QString::number(MissingFiles); break;
        default: break;
    }
}

// Without a profile or a selection every name is accepted. ScanLinks asks here before it adds an
// item, so that a rejected link costs no request.
bool TdmCIShttp::RunSelectionAccepts(const QString& Name, const QString& FullPath, bool IsFolder) {
    tSyncProfileBase* profile = theProfile();
    if (!profile || !profile->Selection) return true;
    return profile->Selection->NameMatchesSelection(Name, FullPath, IsFolder, false, nullptr, nullptr);
}

void TdmCIShttp::RecordFiltered(const QString& Path) {
    if (tSyncProfilePrep* prep = Prep()) prep->AddFilteredFile(Path, TheFTPTraverser, true);
}

void TdmCIShttp::FTPListDirectory(const QByteArray& ASpecifier, uint32_t, bool, bool, bool) {
    try {
        ListFolder(ASpecifier);
    } catch (const EZQSocketError& e) {
        // The client's failures leave as the back-end family's.
        if (e.ErrorCode == 404) throw EZQFTPNotFound(e.Message());
        // The order of the tests matters: a 404 is an HTTP error as well and would lose its "not
        // found" meaning if this more general test came first.
        if (dynamic_cast<const EZQHttpError*>(&e)) throw EZQFTPProtocolReplyError(e.Message());
        if (e.ErrorCode == 10060) throw EZQFTPReadTimeout(e.Message());
        throw EZQFTPSocketError(e.Message());
    }
}

// Works in two ways. Normally it lists FTPCurrentDir; with PreFillAdditionalItemsMode set,
// ASpecifier is one item asked for by name, which goes to AdditionalItems, and a failing HTTP
// status is only counted and logged.
void TdmCIShttp::ListFolder(const QByteArray& ASpecifier) {
    DirectoryListing.emplace();
    // A site's tree has bounds: a site whose every page links a folder of its own leads deeper
    // for ever.
    if (!PreFillAdditionalItemsMode) {
        // With a base of "a" and a current folder "a/b/c" the depth is 2. The limits differ at the
        // edge: depth 64 is already refused, while a path of exactly 4096 bytes is still listed.
        const int depth = levelsOf(FTPCurrentDir) - levelsOf(TheBaseFolder);
        const bool tooDeep = depth >= kMaxSiteDepth, tooLong = FTPCurrentDir.size() > kMaxSitePathLength;
        if (tooDeep || tooLong) {
            const QByteArray text =
                "The web site's tree goes " +
                (tooDeep ? QByteArray::number(kMaxSiteDepth) + " levels below the base folder"
                         : "beyond paths of " + QByteArray::number(kMaxSitePathLength) + " characters") +
                ": " + TheServer + shortened(FTPCurrentDir) + " is not listed";
            LogLine(text);
            // Raised rather than returned as an empty listing, since an empty result would say
            // that the folder holds nothing.
            throw EZQFTPProtocolReplyError(QString::fromUtf8(text));
        }
    }
    TFListProgress* lp = GetCurrentListProgress();
    if (lp) lp->SetCancelButtonCaption(SkipClickedOnce ? QStringLiteral("Skip Rest") : QStringLiteral("Skip This"));
    // Noted before the index page is scanned, so that links this scan puts aside do not by
    // themselves start a take-over.
    const bool hadAdditional = AdditionalItems && AdditionalItems->Count() > 0;
    if (!AdditionalItems) AdditionalItems.emplace();
    tSyncProfileBase* profile = theProfile();

    bool fetch = true;
    if (!PreFillAdditionalItemsMode) {
        // An index page is wanted for late items, by the profile's option (on when there is no
        // profile) or because some page linked to this very folder; the window's check box can
        // veto all three.
        fetch = (AllFilesAreLate || (profile ? profile->HTMLDownloadIndexPages : true) ||
                 DirectFolderLinks.count(FTPCurrentDir)) &&
                (!lp || lp->cbParseIndexPages);
        // The site's root and the base folder are fetched even against those options, because
        // without their pages there would be no links to start from.
        if (!fetch)
            fetch = FTPCurrentDir.isEmpty() || FTPCurrentDir == "/" || RemoveLeadingSlashA(FTPCurrentDir) == TheBaseFolder;
    }
    bool failed = false;
    QString failure;
    int64_t failureCode = 0;
    QByteArray FolderURL;
    if (fetch) {
        // An item asked for by name is addressed as a file, a folder being listed as a folder.
        FolderURL = NormalizeUrlDots(MakeURL(ASpecifier, !PreFillAdditionalItemsMode, false));
        LogLine("Listing " + FolderURL);
        RedirectionOK = false;
        // A listing asks the server again: an earlier failure is no answer for this one.
        Blacklist.erase(FolderURL);
        try {
            // The reply leaves its time, size and content type in the Head members, which the
            // steps below use to fill the named item and to decide whether there is HTML to scan.
            HTTPHead(FolderURL, ASpecifier, true);
        } catch (const EZQHttpError& e) {
            // Statuses from 300 to 550 are remembered and judged after the other sources of links
            // have been tried. Any other status, and a failure that is no HTTP error, ends the
            // listing at once.
            if (e.ErrorCode < 300 || e.ErrorCode > 550) throw;
            failed = true;
            failure = e.Message();
            failureCode = e.ErrorCode;
            if (PreFillAdditionalItemsMode) {
                ++MissingFiles;
                UpdateLabel(kMissing);
                LogLine("Missing or inaccessible URL: " + FolderURL);
            }
        }
        if (PreFillAdditionalItemsMode && !failed &&
            !PresentInDirectoryListing(CharsetDecode(MakeFullPath(ASpecifier)), true)) {
            TFTPListItem& item = AdditionalItems->Add();
            // Additional items carry their full path, because TakeOverAdditionalItems later finds
            // a folder's items by that prefix.
            item.FileName = CharsetDecode(MakeFullPath(PathOfLink(ASpecifier)));
            item.ModifiedDate = item.ModifiedDateGMT = HeadTimestamp;
            item.Size = HeadSize;
        }
        if (!failed && (!lp || lp->cbParseIndexPages) && HeadContentType.contains("text/html")) {
            // Counted up here because ParseWebPage counts one down again on every way out.
            ++FilesToParse;
            ParseWebPage(FolderURL, HeadTimestamp, HeadHadLastModified);
        }
    } else {
        LogLine("Not getting index page for " + FTPCurrentDir);
    }
    // This comes before ParseListedPages so that pages taken over from the waiting items are in
    // the listing when it is searched for pages to parse.
    if (hadAdditional && !PreFillAdditionalItemsMode) TakeOverAdditionalItems();
    if ((!lp || lp->cbParseHTML) && !AllFilesAreLate) ParseListedPages();
    if (failed && DirectoryListing->Count() == 0) LogLine(failure.toUtf8());
    // A folder whose index page fails and of which no other page told anything cannot be listed:
    // taken as empty, its copy on the other side would go. A site without index pages still lists
    // what its other pages link to. A server error fails the listing whatever else is known.
    if (failed && !PreFillAdditionalItemsMode && (DirectoryListing->Count() == 0 || failureCode >= 500)) {
        LogLine("Cannot list " + FolderURL + ": " + failure.toUtf8());
        // The walker takes "not found" for a folder that is not there (one the site no longer
        // has) and other words for a failure.
        if (failureCode == 404) throw EZQFTPNotFound(QStringLiteral("HTTP 404 Not Found"));
        // FTPListDirectory turns this into EZQFTPProtocolReplyError on its way to the walker.
        throw EZQHttpError(failure, failureCode);
    }

    // The first click ends only this folder: the request is cleared and the button becomes "Skip
    // Rest". A second click, in this or a later folder, sets Skipping, which cuts later work
    // short. Clearing the cancel state in both cases lets the job itself go on.
    if (TFProgress* progress = FProgress(); progress && progress->Canceling()) {
        if (SkipClickedOnce) {
            if (profile) profile->UserHasClickedSkipOrAbort = true;
            progress->SetCanceling(false);
            if (lp) lp->SetSkipping(true);
        } else {
            SkipClickedOnce = true;
            progress->SetCancelButtonCaption(QStringLiteral("Skip Rest"));
            if (profile) profile->UserHasClickedSkipOrAbort = true;
            progress->SetCanceling(false);
            if (lp) lp->SetSkipping(false);
        }
    }
}

// False means a duplicate document and nothing else. A page without HTML answers true, so
// ParseListedPages keeps it as an ordinary file, and a failed download raises.
bool TdmCIShttp::ParseWebPage(const QByteArray& URL, TDateTime Timestamp, bool TimeIsModification) {
    LogLine("\r\nPARSING " + URL + "\r\n" + QByteArray(49, '-'));
    TFListProgress* lp = GetCurrentListProgress();
    if (lp && lp->Visible()) {
        lp->StatusText.clear();
        lp->lbFile.Caption = NameOfLink(ExtractUrlFileName(QString::fromUtf8(URL)).toUtf8());
        lp->lbFile.Shown = true;
        AntiFreezeMessageProcessor();
    }
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    // The destructor runs on each way out, the early returns and the rethrow included, so the
    // count of pages still to parse cannot get stuck. The test keeps it from going below zero.
    struct Finish {
        TdmCIShttp& b;
        ~Finish() {
            b.LogLine(QByteArray());
            if (b.FilesToParse > 0) --b.FilesToParse;
        }
    } finish{*this};
    try {
        // A failure is counted and passed on, as the callers differ: ListFolder lets it end the
        // listing, while ParseListedPages goes on with the next page.
        HTTPGet(URL, stream, Timestamp, TimeIsModification);
    } catch (...) {
        ++MissingFiles;
        UpdateLabel(kMissing);
        LogLine("Missing or inaccessible URL: " + URL);
        throw;
    }
    if (lp) lp->StatusText = QStringLiteral("Parsing      ");
    const QByteArray text = stream.data();
    // The bytes decide here, not the content type or the extension: a page with none of these
    // tokens is not scanned.
    if (FindLinkToken(text, 0, {"<HTML", "<A HREF", "<IMG"}) < 0) {
        LogLine("not an HTML file\r\n");
        return true;
    }
    const QByteArray document =
        withoutUrlQuery(URL) + '\n' + QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    // If "/list?p=1" and "/list?p=2" bring the same bytes, the second is refused. The same URL
    // seen again is scanned again, since a folder listed a second time needs its links anew.
    if (const auto [at, added] = ScannedDocuments.emplace(document, URL); !added && at->second != URL) {
        LogLine("the same document as " + at->second + ": not listed again\r\n");
        return false;
    }
    // This title marks a server-made listing. ScanLinks then drops the sorting links, reads sizes
    // and times from the columns and does not take names without an extension for folders.
    const bool isIndexPage = FindLinkToken(text, 0, {"<TITLE>INDEX OF /"}) >= 0;
    ScanLinks(text, URL, isIndexPage);
    ++ParseCounter;
    UpdateLabel(kFilesFound);
    UpdateLabel(kFilesToParse);
    UpdateLabel(kParsed);
    return true;
}

// P is the reading position and moves forward link by link. Searches that find nothing set it to
// -1, which ends the loop. Each link is cleaned, turned into a path, placed in this folder or
// another, filtered, added, and completed by a request where size or time is lacking.
void TdmCIShttp::ScanLinks(const QByteArray& text, const QByteArray& URL, bool IsIndexPage) {
    TFListProgress* lp = GetCurrentListProgress();
    TFProgress* progress = FProgress();
    // A zero byte ends the text to scan, whatever follows it.
    const int end = [&] {
        const int zero = text.indexOf('\0');
        return zero < 0 ? int(text.size()) : zero;
    }();
    int P = 0;
    for (int iteration = 0; P >= 0 && P < end; ++iteration) {
        if (iteration % 100 == 0 && lp && lp->Visible())
            lp->StatusText = QStringLiteral("Parsing       (%1 of %2)").arg(P).arg(text.size());
        AntiFreezeMessageProcessor();
        // What was found so far stays in the listing; the cancel state is left for ListFolder to
        // deal with at its end.
        if (progress && progress->Canceling()) break;
        int tokenStart = -1;
        const int A = FindLinkToken(text, P, {" HREF=", " SRC=", " BACKGROUND="}, &tokenStart);
        if (A < 0) break;
        // The token begins with the blank before HREF, so the two bytes in front of it are "<A"
        // only when HREF is the tag's first attribute. Other tags are treated like images and
        // frames: the scan goes on at their ">".
        const bool IsAnchor = tokenStart >= 2 && text[tokenStart - 2] == '<' &&
                              (text[tokenStart - 1] == 'A' || text[tokenStart - 1] == 'a');
        P = A;
        char quote = 0;
        if (P < end && (text[P] == '"' || text[P] == '\'')) quote = text[P++];
        bool SkipToTagEnd = true;
        // A bare fragment points into the page being read and names nothing new.
        if (P < end && text[P] == '#') {
            P = text.indexOf('>', P);
            continue;
        }
        int valueEnd = -1;
        if (quote) {
            valueEnd = text.indexOf(quote, P);
        } else {
            // An unquoted value ends at the first blank or ">", whichever comes first: both
            // HREF=a.html> and HREF=a.html CLASS=x give "a.html".
            const int gt = text.indexOf('>', P);
            int blank = P;
            while (blank < end && !(text[blank] == ' ' || text[blank] == '\t' || text[blank] == '\r' ||
                                    text[blank] == '\n' || text[blank] == '\f'))
                ++blank;
            if (blank >= end) blank = -1;
            valueEnd = gt < 0 ? blank : (blank < 0 ? gt : std::min(gt, blank));
        }
        // A value that is never closed, or closes only behind the zero byte, leaves no reliable
        // place to go on from, so the scan ends.
        if (valueEnd < 0 || valueEnd > end) break;
        const QByteArray value = text.mid(P, valueEnd - P);
        bool Usable = true;
        QByteArray Link;
        // Bytes below 32 are dropped, so a link broken over two lines in the source is joined
        // again.
        for (char c : value)
            if (uchar(c) >= 32) Link += c;
        // These links show the same index in another order. Followed, each would be fetched and
        // scanned as a page of its own.
        if (IsIndexPage && value.size() >= 3) {
            for (const char* sort : {"?C=", "?D=", "?M=", "?N=", "?S="})
                if (Link.startsWith(sort)) Usable = false;
        }
        if (const int hash = Link.indexOf('#'); hash >= 0) Link.truncate(hash);
        // An absolute link to this server becomes a path. The byte after the server must be "/",
        // since a longer host name can begin with the same text; the size test makes that byte
        // exist.
        if (Link.size() > TheServer.size() && Link.startsWith(TheServer) && Link[TheServer.size()] == '/')
            Link.remove(0, TheServer.size());
        if (Link.contains(':') && !Link.toUpper().contains("HTTP://")) Usable = false;
        // Late items go to AdditionalItems under their full path, the others to DirectoryListing
        // under their bare name. The two forms must not be mixed, as duplicates are looked up by
        // name.
        bool IsLate = PreFillAdditionalItemsMode || AllFilesAreLate;
        if (Link.isEmpty()) Usable = false;

        // A link that is only a query names a page of this folder (the page itself with the
        // query), never a folder.
        const bool queryOnly = Link.startsWith('?');
        if (Usable) {
            if (queryOnly) {
                // On the page "list.php?x=1" the link "?p=2" becomes "list.php?p=2". On a folder's
                // own URL the page name is empty and the query alone is left, a form
                // ParseListedPages recognises by its leading "¿".
                QByteArray page = ExtractUrlFileName(QString::fromUtf8(URL)).toUtf8();
                if (const int q = page.indexOf('?'); q >= 0) page.truncate(q);
                Link = page + Link;
            }
            // From here on the link is the path of what it names: decoded, a query as look-alikes
            // (so every "/" left separates folders).
            Link = PathOfLink(NormalizeUrlDots(Link));
            const int slash = Link.indexOf('/');
            // A slash at the very end only marks a direct subfolder, as in "sub/". Any other slash
            // means the link names a folder as well, which may not be this one.
            if (slash >= 0 && slash < Link.size() - 1) {
                QByteArray Dir = NormalizeUrlDots(MakeFullPath(Link.left(Link.lastIndexOf('/') + 1)));
                if (Dir == FTPCurrentDir || RemoveTrailingSlashA(Dir) == FTPCurrentDir) {
                    // "/docs/a.html" found while listing "/docs" becomes "a.html" and is a direct
                    // item. A link to "/docs/" itself becomes empty and is dropped further down.
                    Link = Link.mid(Link.lastIndexOf('/') + 1);
                } else {
                    // Climbs from the link's folder through its parents so that folders known only
                    // from a deeper link become items too. For "/docs/a/b/c.html" seen in "/docs",
                    // b becomes an additional item and a a folder of this listing.
                    while (!Dir.isEmpty() && !IsUrlBelowA(Dir, FTPCurrentDir) && Dir != "/..") {
                        const bool FolderLate =
                            AllFilesAreLate || RemoveTrailingSlashA(parentOf(Dir)) != RemoveTrailingSlashA(FTPCurrentDir);
                        QByteArray shown = Dir;
                        if (!FolderLate) shown = lastSegment(Dir);
                        if (lastSegment(Dir).isEmpty()) {
                            // "//" in a link: an empty segment names no folder.
                        } else if (!RunSelectionAccepts(CharsetDecode(lastSegment(Dir)), CharsetDecode(Dir), true)) {
                            // The link itself is given up, but the climb goes on, so an accepted
                            // parent of a rejected folder can still be added.
                            Usable = false;
                            RecordFiltered(CharsetDecode(Link));
                        } else if (!PresentInDirectoryListing(CharsetDecode(shown), FolderLate)) {
                            TFTPListItem folder;
                            folder.FileName = CharsetDecode(shown);
                            folder.ItemType = ditDirectory;
                            ++FoldersFound;
                            UpdateLabel(kFoldersFound);
                            if (FolderLate) {
                                AdditionalItems->Items.push_back(folder);
                                HandleLateAddition(folder);
                            } else {
                                DirectoryListing->Items.push_back(folder);
                            }
                            LogLine("adding folder (isadd'tl: " + QByteArray(FolderLate ? "1" : "0") + "):  " + shown +
                                    ", URL=" + Link);
                        }
                        const QByteArray parent = RemoveTrailingSlashA(parentOf(Dir));
                        // A path that is its own parent would keep the loop running for ever.
                        if (parent == Dir) break;
                        Dir = parent;
                    }
                    // Even when one of its parents was added to this listing, the linked item
                    // belongs to another folder and is kept under its full path.
                    IsLate = true;
                }
            }
        }
        if (Link == ".." || Link == "../" || Link.isEmpty()) Usable = false;
        bool IsFolder = false;
        if (Usable) {
            if (Link.endsWith('/')) {
                // The slash has served its purpose and goes, as names in the listings are compared
                // without it.
                IsFolder = true;
                Link.chop(1);
                // A link to the site's root ("/") names no item of a folder.
                if (Link.isEmpty()) Usable = false;
            } else if (!IsIndexPage && !Link.contains('.') && !queryOnly && withoutQuery(Link) == Link) {
                // A name without an extension is taken for a folder; one with a query is a page.
                IsFolder = true;
            } else if (Link.toUpper().startsWith("HTTP://") && Link.indexOf('/', 7) < 0) {
                IsFolder = true;
            }
        }
        QByteArray Full;
        if (Usable) {
            // Asked before the duplicate check and before any request, with the name as it will be
            // listed or, for a link elsewhere, its path.
            Usable = RunSelectionAccepts(CharsetDecode(Link), QString(), IsFolder);
            if (!Usable) RecordFiltered(CharsetDecode(Link));
        }
        if (Usable) {
            if (IsLate) {
                // Full is filled only for late items here; the item's name below is chosen by
                // whether it is empty.
                Full = NormalizeUrlDots(MakeFullPath(Link));
                Usable = !PresentInDirectoryListing(CharsetDecode(Full), true);
            } else {
                Usable = !PresentInDirectoryListing(CharsetDecode(Link), false);
            }
            // Noted even when the folder is listed already, because ListFolder fetches a directly
            // linked folder's index page although the profile switches index pages off.
            if (IsFolder) DirectFolderLinks.insert(NormalizeUrlDots(MakeFullPath(Link)));
        }
        if (Usable) {
            TFTPListItem added;
            added.FileName = CharsetDecode(Full.isEmpty() ? Link : Full);
            added.ItemType = IsFolder ? ditDirectory : ditFile;
            std::vector<TFTPListItem>& target = IsLate ? AdditionalItems->Items : DirectoryListing->Items;
            target.push_back(added);
            // The position is kept as well as the list, because a redirected or missing item is
            // taken out again below.
            size_t index = target.size() - 1;

            // Where the scan goes on.
            if (IsAnchor) {
                const int E = FindLinkToken(text, P, {"/A>"});
                const int next = FindLinkToken(text, P, {" HREF=", " SRC="});
                // Another link before the anchor's end, such as an image inside it, must not be
                // jumped over, so the scan then goes on right after this tag.
                if (E >= 0 && next >= 0 && next < E) {
                    P = text.indexOf('>', P);
                } else {
                    P = E;
                    // The columns of a server index page after the anchor.
                    if (IsIndexPage && P >= 0 && end - P > 4) {
                        // Kept so that the scan can return to just behind the anchor when the text
                        // there turns out not to be columns.
                        const int remembered = P;
                        while (P < end && text[P] == ' ') ++P;
                        const int S = text.indexOf(' ', P), L = text.indexOf('<', P);
                        // No blank, or a tag before it, means there is no complete first column.
                        if (S < 0 || (L >= 0 && L < S)) {
                            P = remembered;
                        } else {
                            bool approx = false;
                            // Two layouts are understood. The first word is tried as a size; if it
                            // is none, two words together are tried as date and time, followed by
                            // a size. "05-Mar-2024 10:20  1.5K" takes the second way: time first,
                            // then "1.5K".
                            int64_t size = ParseListingSize(text.mid(P, S - P), approx);
                            if (size >= 0) {
                                target[index].Size = size;
                                // The mark travels with the item and makes it eligible for a
                                // request when the profile wants precise data.
                                if (approx) target[index].PermissionDisplay = QStringLiteral("APPROXSIZE");
                            } else {
                                int S2 = S;
                                while (S2 < end && text[S2] == ' ') ++S2;
                                while (S2 < end && text[S2] != ' ' && text[S2] != '<') ++S2;
                                const int L2 = text.indexOf('<', P);
                                // The second word must end with a blank and no tag may begin
                                // before that, otherwise markup would be read as part of the time.
                                if (S2 < end && text[S2] == ' ' && (L2 < 0 || L2 >= S2)) {
                                    const TDateTime when = InternetStrToGMT(text.mid(P, S2 - P));
                                    // Only a value above 100 days counts as a time; anything else
                                    // sends the scan back to the end of the anchor.
                                    if (when > 100.0) {
                                        target[index].ModifiedDate = target[index].ModifiedDateGMT = when;
                                        P = S2;
                                        while (P < end && text[P] == ' ') ++P;
                                        // A column that does not start with a digit, such as the
                                        // "-" many servers show for folders, leaves the size
                                        // unknown.
                                        if (P < end && text[P] >= '0' && text[P] <= '9') {
                                            int R = P;
                                            while (R < end && QByteArray(".0123456789BGKMk").contains(text[R])) ++R;
                                            size = ParseListingSize(text.mid(P, R - P), approx);
                                            target[index].Size = size;
                                            if (approx) target[index].PermissionDisplay = QStringLiteral("APPROXSIZE");
                                        }
                                    } else {
                                        P = remembered;
                                    }
                                } else {
                                    P = remembered;
                                }
                            }
                        }
                    }
                }
            } else {
                P = text.indexOf('>', P);
            }
            // P already stands where the scan has to go on. Another jump to the next ">" could
            // pass over the tag that follows the anchor.
            SkipToTagEnd = false;

            tSyncProfileBase* profile = theProfile();
            Usable = true;
            TFTPListItem* item = &target[index];
            const bool approx = item->PermissionDisplay == u"APPROXSIZE";
            // Only direct files cost a request, and only when size or time is missing or a rounded
            // size is not good enough. Late items are left to HandleLateAddition or to the folder
            // that takes them over.
            if (!IsLate && !IsFolder &&
                (item->Size < 0 || item->ModifiedDate == 0 || (approx && profile && profile->HTMLPreciseData)) &&
                !progressStops(lp)) {
                bool redirected = false;
                const bool ok = GetItemProperties(item, redirected, true);
                // Copied before the erase below, which invalidates the pointer.
                TFTPListItem copy = *item;
                if (ok && redirected) {
                    DirectoryListing->Items.erase(DirectoryListing->Items.begin() + long(index));
                    // A redirect out of the folder moves the item from the listing to the
                    // additional ones. If it is known there already, it is dropped, so that one
                    // target is not handled twice.
                    if (!PresentInDirectoryListing(copy.FileName, true)) {
                        AdditionalItems->Items.push_back(copy);
                        IsLate = true;
                        index = AdditionalItems->Items.size() - 1;
                        item = &AdditionalItems->Items[index];
                    } else {
                        Usable = false;
                    }
                } else if (!ok) {
                    // The item was added before it was checked, so one the server does not have
                    // must be taken out again.
                    DirectoryListing->Items.erase(DirectoryListing->Items.begin() + long(index));
                    Usable = false;
                    ++MissingFiles;
                    UpdateLabel(kMissing);
                    LogLine("Missing or inaccessible URL: " + NormalizeUrlDots(MakeFullPath(Link)));
                }
            }
            if (Usable) {
                const QString name = item->FileName;
                if (IsLate) HandleLateAddition(*item);
                if (IsFolder) {
                    ++FoldersFound;
                    UpdateLabel(kFoldersFound);
                    LogLine("adding folder (isadd'tl: " + QByteArray(IsLate ? "1" : "0") + "):  " + name.toUtf8() +
                            ", URL=" + Link);
                } else {
                    ++FilesFound;
                    // The query is cut off first so that a page called with parameters is still
                    // known by its extension.
                    if (IsWebPageUrlA(withoutQuery(Link))) {
                        if (Full.isEmpty()) Full = NormalizeUrlDots(MakeFullPath(Link));
                        // Several links to one page raise the count once, as only a new entry in
                        // the set counts.
                        if (ToParseList.insert(Full).second) ++FilesToParse;
                    }
                    // The window is refreshed at every hundredth file only; ParseWebPage brings
                    // the labels up to date after the scan.
                    if (FilesFound % 100 == 0) {
                        UpdateLabel(kFilesFound);
                        UpdateLabel(kFilesToParse);
                    }
                    LogLine("adding file   (isadd'tl: " + QByteArray(IsLate ? "1" : "0") + "):  " + name.toUtf8());
                }
            }
        }
        // Reached with the flag still set by links that were not added; the scan leaves their tag
        // here.
        if (SkipToTagEnd && P >= 0) P = text.indexOf('>', P);
    }
}

// Copies the waiting items that lie directly in the current folder into its listing. They also
// stay in AdditionalItems, so the duplicate check is what keeps a repeated call from adding them
// twice.
void TdmCIShttp::TakeOverAdditionalItems() {
    QByteArray Dir = FTPCurrentDir;
    // The closing slash keeps "/docs" from matching "/docs2/a.html".
    if (!Dir.endsWith('/')) Dir += '/';
    TFListProgress* lp = GetCurrentListProgress();
    TFProgress* progress = FProgress();
    tSyncProfileBase* profile = theProfile();
    for (size_t i = 0; AdditionalItems && i < AdditionalItems->Items.size(); ++i) {
        const QByteArray name = CharsetEncode(AdditionalItems->Items[i].FileName);
        if (!name.toLower().startsWith(Dir.toLower())) continue;
        AntiFreezeMessageProcessor();
        if (progress && progress->Canceling()) break;
        const QByteArray Rest = name.mid(Dir.size());
        const int slash = Rest.indexOf('/');
        const int look = Rest.indexOf("\xc2\xbf");
        // "sub/a.html" belongs to a deeper folder and goes on waiting. A slash behind "¿" is part
        // of a query, so "list¿p=a/b" is an item of this folder.
        if (slash >= 0 && !(look >= 0 && look < slash)) continue;
        if (PresentInDirectoryListing(CharsetDecode(Rest), false)) continue;
        const TFTPListItem source = AdditionalItems->Items[i];
        TFTPListItem& added = DirectoryListing->Add();
        added.ItemType = source.ItemType;
        added.FileName = CharsetDecode(Rest);
        added.Size = source.Size;
        added.ModifiedDate = source.ModifiedDate;
        added.ModifiedDateGMT = source.ModifiedDateGMT;
        added.PermissionDisplay = source.PermissionDisplay;
        bool keep = true;
        const bool approx = added.PermissionDisplay == u"APPROXSIZE";
        if (added.ItemType == ditFile &&
            (added.Size < 0 || added.ModifiedDate == 0 || (approx && profile && profile->HTMLPreciseData)) &&
            !progressStops(lp)) {
            bool redirected = false;
            // The request works on a copy, so a name changed by a redirect does not get into this
            // folder's listing.
            TFTPListItem probe = added;
            if (!GetItemProperties(&probe, redirected, true)) {
                keep = false;
            } else if (redirected) {
                // The waiting item takes the name it was redirected to and can be taken over when
                // that folder is listed.
                AdditionalItems->Items[i].FileName = probe.FileName;
                keep = false;
            } else {
                DirectoryListing->Items.back() = probe;
            }
        }
        if (!keep) {
            // The item under test is the last one of the listing, so removing the last undoes the
            // addition.
            DirectoryListing->Items.pop_back();
            continue;
        }
        if (AllFilesAreLate) HandleLateAddition(DirectoryListing->Items.back());
    }
}

void TdmCIShttp::ParseListedPages() {
    const QByteArray folderURL = NormalizeUrlDots(MakeURL(FTPCurrentDir, true, false));
    tSyncProfileBase* profile = theProfile();
    // The count is read anew in each round because parsing a page can append further items. Pages
    // found on pages are thus parsed in the same loop, and items are reached by index since the
    // list may move in memory.
    for (int i = 0; DirectoryListing && i < DirectoryListing->Count(); ++i) {
        const QByteArray URL = NormalizeUrlDots(MakeURL(CharsetEncode((*DirectoryListing)[i].FileName), false, false));
        // The folder's own page with a query is a page too.
        const bool folderPageWithQuery = (*DirectoryListing)[i].ItemType == ditFile &&
                                         (*DirectoryListing)[i].FileName.startsWith(QChar(0x00BF));
        // The folder's own URL is left out, as ListFolder has dealt with it as the index page.
        if (URL.size() <= 4 || !(IsWebPageUrlA(URL) || folderPageWithQuery) || URL == folderURL) continue;
        const int limit = profile ? profile->HTMLParseLimit : 0;
        TFListProgress* lp = GetCurrentListProgress();
        // 0 means no limit. ParseCounter is not reset here and includes index pages, so the limit
        // spans folders. Switching the check box off also keeps ListFolder from calling this again
        // for later folders.
        if (limit != 0 && ParseCounter >= limit) {
            if (lp) lp->cbParseHTML = false;
            AntiFreezeMessageProcessor();
            return;
        }
        try {
            // A page that is only another address of a document already read is no item either.
            if (!ParseWebPage(URL, (*DirectoryListing)[i].ModifiedDate) &&
                (*DirectoryListing)[i].ItemType == ditFile) {
                DirectoryListing->Items.erase(DirectoryListing->Items.begin() + i);
                // The next item has moved into this place and would be skipped without the step
                // back.
                --i;
            }
        } catch (const std::exception&) {
            // A page that cannot be read leaves the others to be parsed.
        }
        if (lp && (lp->Canceling() || lp->Skipping() || !lp->cbParseHTML)) return;
    }
}

// Takes a list of items separated by line breaks, tabs, semicolons and the like, and gathers each
// in AdditionalItems. An empty list means the current folder itself.
void TdmCIShttp::FTPReadSpecificFiles(const QByteArray& theItems, bool _ClearBuffers, bool _AllFilesAreLate) {
    QStringList items;
    QByteArray current;
    for (char c : theItems) {
        if (c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == ';' || c == char(16)) {
            // Latin-1 maps each byte to one character and back, so the bytes of a UTF-8 name
            // survive the trip through QString unchanged.
            if (!current.isEmpty()) items << QString::fromLatin1(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) items << QString::fromLatin1(current);
    // The items are bytes already: each goes through as it came.
    AllFilesAreLate = _AllFilesAreLate;
    // Without clearing, items waiting from earlier calls stay and a first click on Skip still
    // counts.
    if (_ClearBuffers) {
        AdditionalItems.reset();
        SkipClickedOnce = false;
    }
    if (AllFilesAreLate && DirectoryListing) DirectoryListing->Clear();
    if (items.isEmpty()) {
        // This goes through FTPListDirectory, so a failure reaches the caller, unlike the failures
        // of single items below.
        FTPListDirectory(QByteArray(), 0, true, false, false);
        if (AllFilesAreLate && DirectoryListing) DirectoryListing->Clear();
        return;
    }
    PreFillAdditionalItemsMode = true;
    // Resets the mode on every way out; left on, the next folder would be treated as a single
    // named item.
    struct Clear {
        bool& f;
        ~Clear() { f = false; }
    } clear{PreFillAdditionalItemsMode};
    for (const QString& item : items) {
        const QByteArray bytes = item.toLatin1();
        // Wildcards and the words for everything name no single page that could be requested.
        if (bytes.contains('*') || bytes == "(all)" || bytes == "(alle)" || bytes == "(all);" || bytes == "(alle);") continue;
        try {
            // One item that fails must not keep the rest from being read, so its failure ends
            // here.
            ListFolder(bytes);
        } catch (const std::exception&) {
        }
        if (AllFilesAreLate && DirectoryListing) DirectoryListing->Clear();
    }
}

void TdmCIShttp::FTPReadSpecificFiles(const QStringList& theItems, bool _ClearBuffers, bool _AllFilesAreLate) {
    QByteArray text;
    // Each name ends with a line break, one of the separators the other overload splits at.
    for (const QString& item : theItems) text += CharsetEncode(item) + '\n';
    FTPReadSpecificFiles(text, _ClearBuffers, _AllFilesAreLate);
}
