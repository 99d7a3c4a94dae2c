#include "foundation/env_vars.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>

// The command line and TEMP are fixed when the program starts, so these tests run this test
// program again as a child with the parameters and environment under test. The child tests skip
// themselves unless the parent started them.

namespace {

const char* const kChildSwitch = "QUORVANTA_ENVVARS_CHILD";

bool inChild(const char* scenario) { return qgetenv(kChildSwitch) == scenario; }

// Runs one child test and expects it to have run and passed.
void runChild(const char* scenario, const QStringList& params, const QList<QPair<QString, QString>>& env,
              const QStringList& unset = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& name : unset) e.remove(name);
    for (const auto& [name, value] : env) e.insert(name, value);
    e.insert(QString::fromLatin1(kChildSwitch), QString::fromLatin1(scenario));
    QProcess child;
    child.setProcessEnvironment(e);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral("--gtest_filter=EnvVarsChild.") + QString::fromLatin1(scenario)};
    args += params;
    child.start(QStringLiteral("/proc/self/exe"), args);
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test."))) << out.toStdString();
}

std::string u8(const QString& s) { return s.toStdString(); }

}  // namespace

TEST(EnvVars, CommandLineParameterOverridesEnvironmentAndFixesTemp) {
    runChild("CommandLine",
             {QStringLiteral("TEMP=/from/cmdline"), QStringLiteral("plain-argument"), QStringLiteral("foo=first"),
              QStringLiteral("FOO=second"), QStringLiteral("Long=") + QString(300, u'x'),
              QStringLiteral("EMPTYVAL=")},
             {{QStringLiteral("TEMP"), QStringLiteral("/from/env")},
              {QStringLiteral("FOO"), QStringLiteral("environment")},
              {QStringLiteral("EMPTYVAL"), QStringLiteral("environment")}});
}

TEST(EnvVars, TempFromEnvironmentAnswersForAllFourNames) {
    runChild("Environment", {},
             {{QStringLiteral("TEMP"), QStringLiteral("/from/env")},
              {QStringLiteral("TMP"), QStringLiteral("/tmp-env")},
              {QStringLiteral("QV_PLAIN"), QStringLiteral("$HOME/x %USERPROFILE%")}});
}

TEST(EnvVars, WithoutTempEachNameReadsItsOwnVariable) {
    runChild("NoTemp", {}, {{QStringLiteral("TMP"), QStringLiteral("/tmp-env")}}, {QStringLiteral("TEMP")});
}

TEST(EnvVarsChild, CommandLine) {
    if (!inChild("CommandLine")) GTEST_SKIP() << "runs as a child of EnvVars tests";
    for (const char* name : {"TEMP", "TMP", "tmp", "temp"}) EXPECT_EQ(u8(GetEnvVar(QString::fromLatin1(name))), "/from/cmdline");
    // Names are matched ignoring case; the first matching parameter wins over later ones and the
    // environment.
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("FOO"))), "first");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("foo"))), "first");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("LONG"))), std::string(255, 'x'));
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("EMPTYVAL"))), "");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("plain-argument"))), "");
    // A later change of TEMP in the environment does not move the temporary folder.
    setenv("TEMP", "/changed", 1);
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TEMP"))), "/from/cmdline");
}

TEST(EnvVarsChild, Environment) {
    if (!inChild("Environment")) GTEST_SKIP() << "runs as a child of EnvVars tests";
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TMP"))), "/from/env");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("tmp"))), "/from/env");
    // Only the four exact spellings share the start-up value.
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("Tmp"))), "");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("QV_PLAIN"))), "$HOME/x %USERPROFILE%");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("QV_NOT_SET_ANYWHERE"))), "");
    setenv("TEMP", "/changed", 1);
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TEMP"))), "/from/env");
}

TEST(EnvVarsChild, NoTemp) {
    if (!inChild("NoTemp")) GTEST_SKIP() << "runs as a child of EnvVars tests";
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TMP"))), "/tmp-env");
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TEMP"))), "");
    // With no value at start-up the environment is read at each call.
    setenv("TEMP", "/later", 1);
    EXPECT_EQ(u8(GetEnvVar(QStringLiteral("TEMP"))), "/later");
}
