// The program started beside a branding file: the shared configuration stored from the command
// line, and refused files that leave the product unbranded.
#include "app/branding.h"
#include "foundation/ini_file.h"
#include "foundation/ini_value_escaping.h"
#include "foundation/password_scrambling.h"
#include "program_run_fixture.h"

#include <unistd.h>

namespace {

class BrandedProgram : public ProgramRunFixture {
protected:
    void SetUp() override {
        makeFolders({"bin"});
        // A link in a folder of the test's own: the program looks beside itself for the branding.
        Program = path("bin/quorvanta");
        ASSERT_EQ(::link(QUORVANTA_BIN, QFile::encodeName(Program).constData()), 0);
    }
    void writeBranding(const QByteArray& Content) {
        QFile f(path("bin/") + BrandingFileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Content);
    }
    QString storedPhrase() const {
        TZQMemIniFile file(ini());
        return IniValueToWide(UnscrambleWithLength(file.ReadString("Main", "GlobalEncryptionPhrase", "")));
    }
    QByteArray rawPhrase() const {
        TZQMemIniFile file(ini());
        return file.ReadString("Main", "GlobalEncryptionPhrase", "");
    }
};

TEST_F(BrandedProgram, StoresTheSharedPhraseFromTheCommandLineAndCloses) {
    TBrandingForm form;
    form.SetText(QStringLiteral("edProductName"), QStringLiteral("Acme Backup"));
    form.SetChecked(QStringLiteral("cbOnlyOneEncryptionPhrase"), true);
    writeBranding(EncryptBrandingStream(WriteBrandingStream(form), BrandingPassPhrase));
    QByteArray err;
    EXPECT_EQ(quorvanta({QStringLiteral("/SETENCRPASS=abc")}, &err), 0) << err.constData();
    EXPECT_EQ(storedPhrase(), QStringLiteral("abc"));
    EXPECT_FALSE(rawPhrase().contains("abc"));
    EXPECT_FALSE(err.contains("Not supported yet")) << err.constData();

    // Without the shared-phrase box nothing is stored.
    form.SetChecked(QStringLiteral("cbOnlyOneEncryptionPhrase"), false);
    writeBranding(EncryptBrandingStream(WriteBrandingStream(form), BrandingPassPhrase));
    EXPECT_EQ(quorvanta({QStringLiteral("/SETENCRPASS=xyz")}, &err), 0) << err.constData();
    EXPECT_EQ(storedPhrase(), QStringLiteral("abc"));
}

TEST_F(BrandedProgram, PlainFilesWarnAndBrokenFilesLeaveTheProductUnbranded) {
    TBrandingForm form;
    form.SetChecked(QStringLiteral("cbOnlyOneEncryptionPhrase"), true);
    writeBranding(WriteBrandingStream(form));
    QByteArray err;
    EXPECT_EQ(quorvanta({QStringLiteral("/SETENCRPASS=plain")}, &err), 0) << err.constData();
    EXPECT_TRUE(err.contains("This branding is running in test mode only. Do not distribute!")) << err.constData();
    EXPECT_EQ(storedPhrase(), QStringLiteral("plain"));

    // Another phrase: the branding is refused, so no shared phrase exists to store.
    writeBranding(EncryptBrandingStream(WriteBrandingStream(form), QStringLiteral("other")));
    EXPECT_EQ(quorvanta({QStringLiteral("/SETENCRPASS=refused")}, &err), 0) << err.constData();
    EXPECT_TRUE(err.contains("Branding error. Please re-install the application.")) << err.constData();
    EXPECT_EQ(storedPhrase(), QStringLiteral("plain"));
}

}  // namespace
