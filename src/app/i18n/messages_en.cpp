#include "app/i18n/messages_all_locales.h"

namespace velk::i18n {

const Catalog& englishMessages()
{
    static const Catalog catalog{
        {"a11yBalance", QStringLiteral("Balance")},
        {"a11yCardBanners", QStringLiteral("Banner cards")},
        {"a11yClose", QStringLiteral("Close")},
        {"a11yDownloadLimit", QStringLiteral("Speed limit in megabytes per second")},
        {"a11yEnvironment", QStringLiteral("Environment")},
        {"a11yGoogleLogin", QStringLiteral("Log in with Google")},
        {"a11yInstallFolder", QStringLiteral("Install folder")},
        {"a11yMainBanners", QStringLiteral("Main banners")},
        {"a11yMinimize", QStringLiteral("Minimise")},
        {"a11yNextBanner", QStringLiteral("Next banner")},
        {"a11yNickname", QStringLiteral("Nickname")},
        {"a11yPreviousBanner", QStringLiteral("Previous banner")},
        {"a11yProfile", QStringLiteral("Profile")},
        {"a11yProgress", QStringLiteral("Progress")},
        {"a11yProxyHost", QStringLiteral("Proxy host")},
        {"a11yProxyKind", QStringLiteral("Proxy type")},
        {"a11yProxyPassword", QStringLiteral("Proxy password")},
        {"a11yProxyPort", QStringLiteral("Proxy port")},
        {"a11yProxyUser", QStringLiteral("Proxy user")},
        {"a11ySettings", QStringLiteral("Settings")},
        {"a11yWalletLogin", QStringLiteral("Log in with a wallet")},
        {"a11yBannerPage", [](const QStringList& a) { return "Banner " + a.value(0) + " of " + a.value(1); }},
        {"a11yProfileText",
         [](const QStringList& a) { return "Nickname " + a.value(0) + ", balance " + a.value(1); }},
        {"anotherUpdateRunning",
         QStringLiteral("Another update of this game folder is running.\nTry again once it has ended.")},
        {"appName", QStringLiteral("VELK WORLD")},
        {"cancelButton", QStringLiteral("Cancel")},
        {"caseAutoPatch", QStringLiteral("Execution")},
        {"caseManualPatch", QStringLiteral("Check")},
        {"caseReinstall", QStringLiteral("Reinstallation")},
        {"caseUninstall", QStringLiteral("Uninstallation")},
        {"confirmButton", QStringLiteral("Confirm")},
        {"confirmContinue",
         QStringLiteral("A process is currently running.\nWould you like to pause it and continue?")},
        {"confirmUninstall", QStringLiteral("Are you sure you want to uninstall?")},
        {"continueButton", QStringLiteral("Continue")},
        {"continueDownloadButton", QStringLiteral("Resume")},
        {"continueInstall", QStringLiteral("Previously downloaded files exist.\nDownload will resume.")},
        {"createShortcut", QStringLiteral("Create Desktop Shortcut")},
        {"defaultPauseMsg", QStringLiteral("Paused.")},
        {"deleteProgram", QStringLiteral("Uninstall Program")},
        {"errorAccess32",
         QStringLiteral("File access denied: The file is currently being used by another process.")},
        {"errorAccess5",
         QStringLiteral(
             "Access denied.\nAnother program is using this file.\nPlease close it and try again.")},
        {"errorDownload", QStringLiteral("Operation halted due to an error.")},
        {"retryButton", QStringLiteral("Retry")},
        {"errorLogin", QStringLiteral("An issue occurred during login.")},
        {"errorLoginInfo", QStringLiteral("Login information is incorrect.")},
        {"errorSystem", QStringLiteral("A system error has occurred.")},
        {"errorVersion", QStringLiteral("Unable to retrieve version information.\nPlease try again later.")},
        {"expiredLogin", QStringLiteral("Login session expired.\nPlease log in again.")},
        {"failedChangeLogin", QStringLiteral("Unable to update your login details.")},
        {"failedLogin", QStringLiteral("Login failed.")},
        {"failedMigrateFiles",
         QStringLiteral("Existing installation file information not found.\nStarting a new download.")},
        {"failedUninstall",
         QStringLiteral("Failed to uninstall.\nIf the program is running,\nplease close it and try again.")},
        {"findAccountButton", QStringLiteral("Find ID | Password")},
        {"idHint", QStringLiteral("ID")},
        {"installButton", QStringLiteral("Install")},
        {"launcher", QStringLiteral("Launcher: ")},
        {"downloadJobs", QStringLiteral("Parallel downloads")},
        {"downloadJobsInvalid", QStringLiteral("Choose from 1 to 8 parallel downloads.")},
        {"downloadLimit", QStringLiteral("Speed limit")},
        {"downloadLimitInvalid",
         QStringLiteral("Enter the speed limit as a number of MB/s,\nor leave it empty for no limit.")},
        {"downloadLimitOff", QStringLiteral("No limit")},
        {"downloadSettings", QStringLiteral("Download settings")},
        {"proxy", QStringLiteral("Proxy")},
        {"proxyDirect", QStringLiteral("No proxy")},
        {"proxyHost", QStringLiteral("Host")},
        {"proxyHostInvalid", QStringLiteral("The proxy host is not valid.")},
        {"proxyHostMissing", QStringLiteral("Enter the proxy host.")},
        {"proxyPassword", QStringLiteral("Password")},
        {"proxyPasswordSession", QStringLiteral("The password is kept only until the launcher closes.")},
        {"proxyPort", QStringLiteral("Port")},
        {"proxyPortInvalid", QStringLiteral("Enter a proxy port from 1 to 65535.")},
        {"proxySystem", QStringLiteral("System proxy")},
        {"proxyUser", QStringLiteral("User (optional)")},
        {"logOut", QStringLiteral("Log Out")},
        {"loginButton", QStringLiteral("Log In")},
        {"manualPatch", QStringLiteral("Manual File Check")},
        {"migrateFiles", QStringLiteral("Moving existing installation files.")},
        {"noticeButton", QStringLiteral("Notice")},
        {"noticeUpdate", QStringLiteral("The launcher will restart after the update is complete.")},
        {"passwordHint", QStringLiteral("Password")},
        {"pauseButton", QStringLiteral("Pause")},
        {"reset", QStringLiteral("Reinstall VELK WORLD")},
        {"savedPath", QStringLiteral("Save Location: ")},
        {"selectDir", QStringLiteral("Select a directory")},
        {"selectPath", QStringLiteral("Select the path to install the files.")},
        {"selectedPath", QStringLiteral("Specified Path: ")},
        {"showVersion", QStringLiteral("Check Installed Version")},
        {"signUpButton", QStringLiteral("Sign Up")},
        {"simpleLoginButton", QStringLiteral("Easy Login")},
        {"startButton", QStringLiteral("Run")},
        {"startInspect",
         QStringLiteral("Starting file check.\nIf VELK WORLD is running,\nit will be forcibly closed.")},
        {"startUpdate", QStringLiteral("A new version is available.\nLauncher update will proceed.")},
        {"stateInspect", QStringLiteral("Currently under maintenance.")},
        {"trayExit", QStringLiteral("Exit")},
        {"trayOpenLogs", QStringLiteral("Open Log Folder")},
        {"vaildId", QStringLiteral("ID must be 5-16 characters and may include lowercase letters, numbers, "
                                   "and certain special characters (-, _, .).")},
        {"vaildPassword", QStringLiteral("Password must be 8-16 characters, including uppercase and "
                                         "lowercase letters, numbers, and special characters.")},
        {"warningDownloadSize", QStringLiteral("Download size warning: ")},
        {"appVersion", [](const QStringList& a) { return "VER." + a.value(0); }},
        {"envAppName", [](const QStringList& a) { return "VELK WORLD: " + a.value(0); }},
        {"completeMsg", [](const QStringList& a) { return a.value(0) + " completed."; }},
        {"pauseMsg", [](const QStringList& a) { return a.value(0) + " paused"; }},
        {"errorMsg", [](const QStringList& a) { return a.value(0) + " stopped due to an error."; }},
        {"initDownload",
         [](const QStringList& a) {
             return "Starting download.\nIf VELK WORLD is running,\nit will be forcibly closed.\n(Total file "
                    "size: " +
                    a.value(0) + "GB)";
         }},
        {"fileInUseBy",
         [](const QStringList& a) {
             return "Close " + a.value(0) + " (process " + a.value(1) + "), which is using " + a.value(2) +
                    ".\nThen press Retry.";
         }},
        {"updateDownload",
         [](const QStringList& a) {
             return "Downloading additional resources.\nIf VELK WORLD is running,\nit will be forcibly "
                    "closed.\n"
                    "(Expected file size: " +
                    a.value(0) + "GB)";
         }},
        {"requestChangePath",
         [](const QStringList& a) {
             return "Download path needs to be reset.\nCurrent: " + a.value(0) +
                    "\nExample after change: " + a.value(1);
         }},
        {"secondsLeft", [](const QStringList& a) { return a.value(0) + " s left"; }},
        {"minutesLeft", [](const QStringList& a) { return a.value(0) + " min left"; }},
        {"hoursLeft", [](const QStringList& a) { return a.value(0) + " h " + a.value(1) + " min left"; }},
    };
    return catalog;
}

} // namespace velk::i18n
