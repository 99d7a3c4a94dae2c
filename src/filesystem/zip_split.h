// What the ZIP component needs of the split-volume code beyond the public routines of
// zip_component.h: joining a split set into an open file, and telling a split set's last part
// from a plain archive by its end record.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace zipsplit {
// Writes the plain archive of the split set whose last part is LastPart into the open file Out;
// false with ErrorText.
bool JoinInto(const QString& LastPart, intptr_t Out,
              const std::function<QString(int PartNumber, const QString& ExpectedName)>& RequestPart,
              QString& ErrorText);
// The open file is a split set's last part.
bool LooksSplit(intptr_t Handle);
}  // namespace zipsplit
