// Sizes as the profile dialogs show them in their edits: the largest of T, G, M and K that
// divides the value exactly, else the plain byte count ("2M", "50G", "5242881"). The text has no
// digit grouping and no decimal point, so it reads back to the same value in every locale.
//
// Failure contract: nothing here raises.
#pragma once

#include <QString>
#include <cstdint>

QString SizeToEditText(int64_t Size);
