// The number that belongs with an error code's text when a message shows both.
#pragma once

#include <QString>

// The errno whose text WindowsErrorText(code) is (13 for 5, "Permission denied"); 0 when the text
// is no errno's. A message that shows a number with the text shows this one, or none: the code
// the program stores is never shown beside a text it does not belong to.
int ErrnoOfErrorText(int code);

// Text after "error N: " with N that errno, or Text alone when the code's text is no errno's.
QString WithErrnoNumber(int code, const QString& Text);
