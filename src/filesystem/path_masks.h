// Whether an item passes a mask list: the inclusion and exclusion masks of a profile, either as the
// text the user typed or as a list compiled once into mask objects. A mask that holds '\' or '/' is
// a path mask and is matched against the item's relative path; any other mask against its name.
// Masks ignore case.
//
// Relative paths use '/' as separator ("/sub/file.txt"). In a path mask both '\' and '/' separate
// folders, so a '\' inside a Linux name cannot be named by a path mask.
//
// Failure contract: nothing here raises; a mask that cannot be compiled matches nothing.
#pragma once

#include "foundation/wide_mask.h"

#include <QString>
#include <cstdint>
#include <typeinfo>

// Items of MaskList (Default when MaskList is blank) are separated by ';', CR or LF and trimmed;
// empty items are skipped. "(all)"/"(alle)" gives true, "(none)"/"(keine)" false at once. A path
// mask (with RelPath not empty) matches after the leading characters both texts share (ignoring
// case) are dropped: when both are used up, when the mask is used up and the path goes on with a
// separator, or when the rest of the path matches the rest of the mask. Other items match the name;
// ".txt" means "*.txt". True for the first matching item, false when none matches.
bool MatchesMaskList(const QString& Name, const QString& RelPath, const QString& MaskList, const QString& Default);

// One compiled mask against an item: a path mask (with RelPath not empty) by the prefix rule of
// MatchesMaskList, any other by the mask's own matcher.
bool MatchesMaskObject(const TMaskObject& Mask, const QString& FileName, const QString& RelPath);
// The same with the name's length up to its first NUL (WideMaskTextLength) measured once for a list.
bool MatchesMaskObject(const TMaskObject& Mask, const QString& FileName, qsizetype TextLength, const QString& RelPath);

// The masks of a list (a string list whose objects are TMaskObject; items carrying other objects
// are passed over) in order. The first match sets Value to the mask's UserBool (0 or 1) and gives
// true; no match gives false. A missing or empty list gives Default and leaves Value alone.
template <class MaskList>
bool MatchesPathMaskList(const QString& FileName, const QString& RelPath, const MaskList* Masks, uint8_t& Value,
                         bool Default) {
    if (!Masks || Masks->Count() == 0) return Default;
    const qsizetype textLength = WideMaskTextLength(FileName);
    for (int i = 0; i < Masks->Count(); ++i) {
        // Every listed item passes every mask: the exact type is told apart without the search
        // through the class tree a dynamic_cast makes (nothing derives from TMaskObject).
        const TObject* object = Masks->Objects(i);
        if (!object || typeid(*object) != typeid(TMaskObject)) continue;
        const auto* mask = static_cast<const TMaskObject*>(object);
        if (MatchesMaskObject(*mask, FileName, textLength, RelPath)) {
            Value = mask->UserBool ? 1 : 0;
            return true;
        }
    }
    return false;
}
