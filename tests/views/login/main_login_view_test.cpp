#include "views/login/main_login_view.h"

#include "app/controllers/login/login_controller.h"
#include "support/shell_fixture.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

namespace calvoro {
namespace {

using testing::ShellFixture;

// Takes the links that the program would hand to the system's browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

class LoginScreen : public ShellFixture {
protected:
    MainLoginView& openLogin() {
        makeApp();
        router().push(QStringLiteral("/unlogged_menu/login"));
        settle();
        auto* page = qobject_cast<MainLoginView*>(router().currentPage());
        EXPECT_NE(page, nullptr);
        return *page;
    }
};

struct LinkCase {
    const char* name;
    const char* localeName;
    const char* terms;
    const char* privacy;
};

class LegalLinks : public LoginScreen, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LegalLinks, OpenThePagesOfTheSystemsLanguage) {
    systemLocaleName = QString::fromLatin1(GetParam().localeName);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    LoginView& view = openLogin().view();
    Q_EMIT view.legalLine()->linkActivated(QStringLiteral("terms"));
    Q_EMIT view.legalLine()->linkActivated(QStringLiteral("privacy"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QString::fromLatin1(GetParam().terms)),
                                            QUrl(QString::fromLatin1(GetParam().privacy))}));
}

INSTANTIATE_TEST_SUITE_P(
    Login, LegalLinks,
    ::testing::Values(
        LinkCase{"frFR", "fr-FR", "https://maker.test/usage.html", "https://maker.test/privacy_all.html"},
        LinkCase{"frCA", "fr_CA", "https://maker.test/usage.html", "https://maker.test/privacy_all.html"},
        LinkCase{"enUS", "en-US", "https://maker.test/usage_en.html", "https://maker.test/privacy_en.html"},
        LinkCase{"deDE", "de-DE", "https://maker.test/usage_en.html", "https://maker.test/privacy_en.html"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreen, TheLegalLineEndsWithTheProductAndTheEyeShowsThePassword) {
    locale = QLocale(QLocale::English);
    LoginView& view = openLogin().view();
    QTextDocument text;
    text.setHtml(view.legalLine()->text());
    EXPECT_EQ(text.toPlainText(),
              QStringLiteral("By connecting, you accept our Terms of Use and Privacy Policy of Calvoro"));
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(view.eyeButton(), Qt::LeftButton);
    EXPECT_EQ(view.passwordField()->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(view.domainFieldShown());
}

TEST_F(LoginScreen, UpTo784WideAFullPageFrom785ACard) {
    LoginView& view = openLogin().view();
    for (const auto& [width, card] : {std::pair{784, false}, std::pair{785, true}}) {
        host->resize(width, 750);
        settle();
        EXPECT_EQ(view.scaffold()->isCard(), card) << width;
        const QRect page = view.scaffold()->page()->geometry();
        if (card) {
            EXPECT_EQ(page.size(), QSize(480, 640));
            EXPECT_LE(std::abs(page.center().x() - view.scaffold()->rect().center().x()), 1);
        } else {
            EXPECT_EQ(page, view.scaffold()->rect());
        }
    }
}

struct LoginShot {
    const char* name;
    QLocale::Language language;
    int width;
};

class LoginScreens : public LoginScreen, public ::testing::WithParamInterface<LoginShot> {};

TEST_P(LoginScreens, MatchTheirBaselines) {
    locale = QLocale(GetParam().language);
    host->resize(GetParam().width, 750);
    openLogin();
    settle();
    EXPECT_TRUE(testing::matchesBaseline(testing::grabWidget(*host), QString::fromLatin1(GetParam().name)));
}

INSTANTIATE_TEST_SUITE_P(Login, LoginScreens,
                         ::testing::Values(LoginShot{"login_fr_500x750", QLocale::French, 500},
                                           LoginShot{"login_de_500x750", QLocale::German, 500},
                                           LoginShot{"login_page_fr_784x750", QLocale::French, 784},
                                           LoginShot{"login_page_en_784x750", QLocale::English, 784},
                                           LoginShot{"login_card_fr_785x750", QLocale::French, 785},
                                           LoginShot{"login_card_de_785x750", QLocale::German, 785}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace calvoro

#include "main_login_view_test.moc"
