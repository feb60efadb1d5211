/*
 * Saves GNSS settings whose caster address carries a password, then checks that loading gives the
 * full address back while the configuration folder never holds the password. Each test has two
 * roles, chosen by an environment variable: the outer run starts this same binary again as a
 * child, and the child does the actual checks. One child runs in its own D-Bus session with a
 * keyring daemon, the other with a bus address that leads nowhere. The outer run judges its child
 * only by exit code and printed output.
 */
#include "stores/capture_config_store.hpp"
#include "stores/credential_store.hpp"
#include "support/qt_test_environment.hpp"

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

namespace zavrin::desktop {
namespace {

constexpr char kPassword[] = "S3cret-Value-7781";
constexpr char kAddress[] = "alice:S3cret-Value-7781@caster.example:2102/MOUNT";

// Only presence counts: a variable set to an empty value also selects the child role.
bool inside(const char* variable) {
    return std::getenv(variable) != nullptr;
}

QString self_executable() {
    return QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string());
}

// Nothing under the sandbox's configuration folder may hold the password.
void expect_no_password_in_config_folder() {
    // Writes pending settings to disk first, since grep is a separate process and sees only the
    // files.
    QSettings().sync();
    const QString config = QString::fromStdString(test::settings_folder().string());
    // The settings file must be inside the searched folder, or the search proves nothing.
    ASSERT_TRUE(QSettings().fileName().startsWith(config)) << QSettings().fileName().toStdString();
    ASSERT_TRUE(QFile::exists(QSettings().fileName()));
    QString output;
    const int code = test::run_program(
        QStringLiteral("grep"), {QStringLiteral("-r"), QString::fromLatin1(kPassword), config}, &output);
    // grep exits with 0 on a match, 1 on no match and 2 on an error, so demanding exactly 1 also
    // rejects a search that failed.
    EXPECT_EQ(code, 1) << "grep found the password: " << output.toStdString();
    // A non-empty stored address shows that the save did reach the settings, so the clean search
    // is not due to nothing being written.
    EXPECT_FALSE(QSettings().value(QStringLiteral("gnss/ntripUrl")).toString().isEmpty());
}

void run_round_trip_inside_keyring_session() {
    test::clear_all_settings();
    zavrin::gnss::GnssSettings settings;
    settings.ntripUrl = kAddress;
    save_gnss_settings(settings);
    EXPECT_EQ(take_credential_store_notice(), "");
    QString looked_up;
    // A separate process does the lookup, so a password held only in this process's memory cannot
    // pass.
    const int code =
        test::run_program(QStringLiteral("secret-tool"),
                          {QStringLiteral("lookup"), QStringLiteral("target"),
                           QString::fromLatin1(kNtripCredentialTarget), QStringLiteral("host"),
                           QStringLiteral("caster.example"), QStringLiteral("user"), QStringLiteral("alice")},
                          &looked_up);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(looked_up.trimmed().toStdString(), kPassword);
    EXPECT_EQ(load_gnss_settings().ntripUrl, kAddress);
    expect_no_password_in_config_folder();
    // Emptying the password deletes the keyring item.
    settings.ntripUrl = "alice@caster.example:2102/MOUNT";
    save_gnss_settings(settings);
    // Matches on the target alone, so an item left under any host or user would still be found.
    EXPECT_NE(
        test::run_program(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("target"),
                                                          QString::fromLatin1(kNtripCredentialTarget)}),
        0);
}

TEST(SecretServiceRoundTrip, PasswordLivesInTheKeyringAndNowhereElse) {
    // The child must return here; otherwise it would start a further child, and so on.
    if (inside("ZAVRIN_SECRET_SERVICE_SESSION")) {
        run_round_trip_inside_keyring_session();
        return;
    }
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is not installed (packages dbus, gnome-keyring, libsecret-tools)";
    }
    const auto home = test::fresh_folder("keyring-home");
    // A non-empty throw-away password on standard input unlocks a new login keyring without a prompt.
    const QString script = QStringLiteral(
        "set -e\n"
        "eval \"$(printf %s throwaway-unlock | gnome-keyring-daemon --unlock --components=secrets)\"\n"
        // On a busy machine the daemon can return before it owns its bus name; wait for it so the
        // test does not fall back to the in-memory store by accident.
        "for attempt in $(seq 100); do\n"
        "  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true' && break\n"
        "  sleep 0.1\n"
        "done\n"
        "export ZAVRIN_SECRET_SERVICE_SESSION=1\n"
        "exec \"$0\" --gtest_filter=SecretServiceRoundTrip.PasswordLivesInTheKeyringAndNowhereElse\n");
    QString output;
    // bash takes the argument after the script as $0, which is how the script's exec finds this
    // binary. Since exec replaces the shell, the test's own exit code comes back. The wait gives
    // up after 100 tries, at least 10 seconds of sleeping.
    const int code = test::run_program(
        QStringLiteral("dbus-run-session"),
        {QStringLiteral("--"), QStringLiteral("bash"), QStringLiteral("-c"), script, self_executable()},
        &output, {QStringLiteral("HOME=") + QString::fromStdString(home.string())});
    EXPECT_EQ(code, 0) << output.toStdString();
    // A filter that matches no test can also exit with 0, so the output must show that one test
    // passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(SecretServiceFallback, WithoutAServiceThePasswordStaysInMemoryWithANotice) {
    if (inside("ZAVRIN_CREDENTIAL_FALLBACK_CHECK")) {
        test::clear_all_settings();
        zavrin::gnss::GnssSettings settings;
        settings.ntripUrl = kAddress;
        save_gnss_settings(settings);
        EXPECT_NE(take_credential_store_notice().find("kept in memory for this run only"), std::string::npos);
        // With no keyring reachable and no password on disk, the full address can only be rebuilt
        // within the process that saved it.
        EXPECT_EQ(load_gnss_settings().ntripUrl, kAddress);
        expect_no_password_in_config_folder();
        return;
    }
    QString output;
    const int code = test::run_program(
        self_executable(), {QStringLiteral("--gtest_filter=SecretServiceFallback.*")}, &output,
        {QStringLiteral("ZAVRIN_CREDENTIAL_FALLBACK_CHECK=1"),
         QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/zavrin-test-bus"),
         QStringLiteral("DISPLAY=")});
    EXPECT_EQ(code, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
}  // namespace zavrin::desktop
