#include "app/i18n/messages_all_locales.h"

namespace velk::i18n {

const Catalog& koreanMessages()
{
    static const Catalog catalog{
        {"a11yBalance", QStringLiteral("잔액")},
        {"a11yCardBanners", QStringLiteral("배너 카드")},
        {"a11yClose", QStringLiteral("닫기")},
        {"a11yDownloadLimit", QStringLiteral("속도 제한 (초당 메가바이트)")},
        {"a11yEnvironment", QStringLiteral("서버 환경")},
        {"a11yGoogleLogin", QStringLiteral("구글로 로그인")},
        {"a11yInstallFolder", QStringLiteral("설치 폴더")},
        {"a11yMainBanners", QStringLiteral("메인 배너")},
        {"a11yMinimize", QStringLiteral("최소화")},
        {"a11yNextBanner", QStringLiteral("다음 배너")},
        {"a11yNickname", QStringLiteral("닉네임")},
        {"a11yPreviousBanner", QStringLiteral("이전 배너")},
        {"a11yProfile", QStringLiteral("프로필")},
        {"a11yProgress", QStringLiteral("진행률")},
        {"a11yProxyHost", QStringLiteral("프록시 호스트")},
        {"a11yProxyKind", QStringLiteral("프록시 종류")},
        {"a11yProxyPassword", QStringLiteral("프록시 비밀번호")},
        {"a11yProxyPort", QStringLiteral("프록시 포트")},
        {"a11yProxyUser", QStringLiteral("프록시 사용자")},
        {"a11ySettings", QStringLiteral("설정")},
        {"a11yWalletLogin", QStringLiteral("지갑으로 로그인")},
        {"a11yBannerPage",
         [](const QStringList& a) {
             return QStringLiteral("배너 ") + a.value(1) + QStringLiteral("개 중 ") + a.value(0) +
                    QStringLiteral("번째");
         }},
        {"a11yProfileText",
         [](const QStringList& a) {
             return QStringLiteral("닉네임 ") + a.value(0) + QStringLiteral(", 잔액 ") + a.value(1);
         }},
        {"anotherUpdateRunning",
         QStringLiteral(
             "이 게임 폴더의 다른 업데이트가 진행 중입니다.\n그 업데이트가 끝난 뒤 다시 시도해 주세요.")},
        {"appName", QStringLiteral("VELK WORLD")},
        {"cancelButton", QStringLiteral("취소")},
        {"caseAutoPatch", QStringLiteral("실행이")},
        {"caseManualPatch", QStringLiteral("검사가")},
        {"caseReinstall", QStringLiteral("재설치가")},
        {"caseUninstall", QStringLiteral("삭제가")},
        {"confirmButton", QStringLiteral("확인")},
        {"confirmContinue",
         QStringLiteral("진행 중인 프로세스가 있습니다.\n프로세스 일시중지 후 계속하시겠습니까?")},
        {"confirmUninstall", QStringLiteral("정말 삭제하시겠습니까?")},
        {"continueButton", QStringLiteral("계속하기")},
        {"continueDownloadButton", QStringLiteral("이어서 진행")},
        {"continueInstall",
         QStringLiteral("이전에 설치 중이던 파일이 존재합니다.\n다운로드가 이어서 진행됩니다.")},
        {"createShortcut", QStringLiteral("바탕화면 바로가기 만들기")},
        {"defaultPauseMsg", QStringLiteral("일시중지 되었습니다.")},
        {"deleteProgram", QStringLiteral("프로그램 삭제")},
        {"errorAccess32",
         QStringLiteral("다른 프로세스가 파일을 사용 중이기 때문에\n프로세스가 액세스 할 수 없습니다.")},
        {"errorAccess5",
         QStringLiteral(
             "액세스가 거부되었습니다.\n현재 프로그램이 실행 중일 경우\n종료 후 재시도 해주세요.")},
        {"errorDownload", QStringLiteral("오류로 인해 작업이 중단됩니다.")},
        {"retryButton", QStringLiteral("다시 시도")},
        {"errorLogin", QStringLiteral("로그인 중 문제가 발생하였습니다.")},
        {"errorLoginInfo", QStringLiteral("로그인 정보에 오류가 있습니다.")},
        {"errorSystem", QStringLiteral("시스템 에러가 발생하였습니다.")},
        {"errorVersion", QStringLiteral("버전 정보를 받아올 수 없습니다.\n나중에 다시 실행해주세요.")},
        {"expiredLogin", QStringLiteral("로그인 세션이 만료되었습니다.\n다시 로그인해주세요.")},
        {"failedChangeLogin", QStringLiteral("로그인을 변경할 수 없습니다.")},
        {"failedLogin", QStringLiteral("로그인이 실패했습니다.")},
        {"failedMigrateFiles",
         QStringLiteral("기존 설치 파일 정보를 찾을 수 없습니다.\n새 다운로드를 시작합니다.")},
        {"failedUninstall",
         QStringLiteral("삭제에 실패하였습니다.\n현재 프로그램이 실행 중일 경우\n종료 후 재시도 해주세요.")},
        {"findAccountButton", QStringLiteral("아이디 ｜ 비밀번호 찾기")},
        {"idHint", QStringLiteral("아이디")},
        {"installButton", QStringLiteral("설치하기")},
        {"launcher", QStringLiteral("런처 : ")},
        {"downloadJobs", QStringLiteral("동시 다운로드")},
        {"downloadJobsInvalid", QStringLiteral("동시 다운로드는 1~8개 중에서 선택해 주세요.")},
        {"downloadLimit", QStringLiteral("속도 제한")},
        {"downloadLimitInvalid",
         QStringLiteral("속도 제한은 MB/s 단위의 숫자로 입력하거나,\n제한하지 않으려면 비워 두세요.")},
        {"downloadLimitOff", QStringLiteral("제한 없음")},
        {"downloadSettings", QStringLiteral("다운로드 설정")},
        {"proxy", QStringLiteral("프록시")},
        {"proxyDirect", QStringLiteral("프록시 사용 안 함")},
        {"proxyHost", QStringLiteral("호스트")},
        {"proxyHostInvalid", QStringLiteral("프록시 호스트가 올바르지 않습니다.")},
        {"proxyHostMissing", QStringLiteral("프록시 호스트를 입력해 주세요.")},
        {"proxyPassword", QStringLiteral("비밀번호")},
        {"proxyPasswordSession", QStringLiteral("비밀번호는 런처를 종료할 때까지만 보관됩니다.")},
        {"proxyPort", QStringLiteral("포트")},
        {"proxyPortInvalid", QStringLiteral("프록시 포트는 1~65535 사이로 입력해 주세요.")},
        {"proxySystem", QStringLiteral("시스템 프록시")},
        {"proxyUser", QStringLiteral("사용자 (선택)")},
        {"logOut", QStringLiteral("로그아웃")},
        {"loginButton", QStringLiteral("로그인")},
        {"manualPatch", QStringLiteral("파일 수동검사")},
        {"migrateFiles", QStringLiteral("기존 설치 파일을 이동합니다.")},
        {"noticeButton", QStringLiteral("공지보기")},
        {"noticeUpdate", QStringLiteral("업데이트가 완료되면 런처가 재실행됩니다.")},
        {"passwordHint", QStringLiteral("비밀번호")},
        {"pauseButton", QStringLiteral("일시중지")},
        {"reset", QStringLiteral("벨크월드 재설치")},
        {"savedPath", QStringLiteral("저장위치 : ")},
        {"selectDir", QStringLiteral("Select a directory")},
        {"selectPath", QStringLiteral("파일을 설치할 경로를 선택하세요.")},
        {"selectedPath", QStringLiteral("지정 경로 : ")},
        {"showVersion", QStringLiteral("설치버전 확인")},
        {"signUpButton", QStringLiteral("회원가입")},
        {"simpleLoginButton", QStringLiteral("간편로그인")},
        {"startButton", QStringLiteral("실행하기")},
        {"startInspect",
         QStringLiteral("검사를 시작합니다.\n현재 벨크월드가 실행 중이라면\n강제 종료됩니다.")},
        {"startUpdate", QStringLiteral("최신 버전이 있습니다.\n런처 업데이트가 진행됩니다.")},
        {"stateInspect", QStringLiteral("현재 점검 중입니다.")},
        {"trayExit", QStringLiteral("Exit")},
        {"trayOpenLogs", QStringLiteral("로그 폴더 열기")},
        {"vaildId", QStringLiteral("ID는 5~16자의 영문 소문자, 숫자, 일부 특수문자(-, _, .)만 사용하세요.")},
        {"vaildPassword", QStringLiteral("비밀번호는 8~16자 영문 대 소문자, 숫자, 특수문자를 사용하세요.")},
        {"warningDownloadSize", QStringLiteral("다운로드 용량 위험 : ")},
        {"appVersion", [](const QStringList& a) { return "VER." + a.value(0); }},
        {"envAppName", [](const QStringList& a) { return QStringLiteral("벨크월드 : ") + a.value(0); }},
        {"completeMsg", [](const QStringList& a) { return a.value(0) + QStringLiteral(" 완료되었습니다."); }},
        {"pauseMsg",
         [](const QStringList& a) { return a.value(0) + QStringLiteral(" 일시중지 되었습니다."); }},
        {"errorMsg",
         [](const QStringList& a) {
             return QStringLiteral("오류로 인해 ") + a.value(0) + QStringLiteral(" 중지 되었습니다.");
         }},
        {"initDownload",
         [](const QStringList& a) {
             return QStringLiteral("다운로드를 시작합니다.\n현재 벨크월드가 실행 중이라면\n강제 "
                                   "종료됩니다.\n(총 파일 용량 : ") +
                    a.value(0) + QStringLiteral("GB)");
         }},
        {"fileInUseBy",
         [](const QStringList& a) {
             return a.value(2) + QStringLiteral(" 파일을 사용 중인 ") + a.value(0) +
                    QStringLiteral(" (프로세스 ") + a.value(1) +
                    QStringLiteral(")을(를) 종료해 주세요.\n종료한 뒤 다시 시도를 눌러 주세요.");
         }},
        {"updateDownload",
         [](const QStringList& a) {
             return QStringLiteral(
                        "추가 리소스를 다운로드 합니다.\n현재 벨크월드가 실행 중이라면\n강제 종료됩니다.\n"
                        "(예상 파일 용량 : ") +
                    a.value(0) + QStringLiteral("GB)");
         }},
        {"requestChangePath",
         [](const QStringList& a) {
             return QStringLiteral("다운로드 경로 재설정이 필요합니다.\n현재: ") + a.value(0) +
                    QStringLiteral("\n변경 후 예시 :  ") + a.value(1);
         }},
        {"secondsLeft", [](const QStringList& a) { return a.value(0) + QStringLiteral("초 남음"); }},
        {"minutesLeft", [](const QStringList& a) { return a.value(0) + QStringLiteral("분 남음"); }},
        {"hoursLeft",
         [](const QStringList& a) {
             return a.value(0) + QStringLiteral("시간 ") + a.value(1) + QStringLiteral("분 남음");
         }},
    };
    return catalog;
}

} // namespace velk::i18n
