/*
 * Tries the binary units from the largest down and returns at the first exact divisor.
 */
#include "dialogs/profile_settings_sizes.h"

QString SizeToEditText(int64_t Size) {
    // Every factor divides zero, so without this test it would read "0T".
    if (Size != 0) {
        static const struct {
            int64_t Factor;
            char Letter;
        } units[] = {{int64_t(1) << 40, 'T'}, {int64_t(1) << 30, 'G'}, {int64_t(1) << 20, 'M'}, {int64_t(1) << 10, 'K'}};
        for (const auto& u : units)
            if (Size % u.Factor == 0) return QString::number(Size / u.Factor) + QLatin1Char(u.Letter);
    }
    return QString::number(Size);
}
