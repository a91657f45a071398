/*
 * Assembles the signed-in home window: the rail on the left, the search bar above a stack of
 * pages, and the call view and dialogs on top. The page owns a `HomeWelcomeViewState`, whose
 * signals choose the page shown and bring up messages and dialogs, while the pages get their
 * services and callbacks from it. `_buildPages` fixes the order of the stack, and the indexes used
 * by `_showPage` and the page refresher depend on it. Construction wires the signals before the
 * state is initialised, and destruction removes the widgets that use the state before the state
 * itself.
 */
#include "views/home/home_welcome_page.h"

#include "app/i18n/l10n.h"
#include "app/managers/call_history/call_history_manager.h"
#include "app/managers/media/audio_backend.h"
#include "app/managers/voicemail/voicemails_manager.h"
#include "app/models/call/call_session.h"
#include "app/utils/run_detached.h"
#include "platform/audio_player/mpv_audio_player.h"
#include "views/call/call_view.h"
#include "views/call/concurrent_call_dialog.h"
#include "views/contacts/contacts_view.h"
#include "views/contacts/contacts_view_state.h"
#include "views/history/call_history_page.h"
#include "views/home/home_side_rail.h"
#include "views/kit/custom_snack_bar.h"
#include "views/kit/dialog_card.h"
#include "views/phone/phone_app_bar_state.h"
#include "views/phone/phone_appbar.h"
#include "views/phone/phone_keyboard_view.h"
#include "views/phone/phone_tab_body_view.h"
#include "views/phone/phone_tab_controller.h"
#include "views/phone/phone_tab_view.h"
#include "views/shell/app_routes.h"
#include "views/shell/shell_services.h"
#include "views/voicemail/phone_voicemail_history.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace calvoro {

HomeWelcomePage::HomeWelcomePage(HomeServices services, ProfilePageFactory profilePage, QWidget* parent)
    : ScreenPage(services.shell, CustomActionBarWindow::Options{.onClose = hideWindowToTrayOnClose()},
                 parent) {
    setObjectName(QStringLiteral("homePage"));
    // Home is the bottom of the signed-in stack: Escape, the back key and the mouse's
    // back button leave it where it is.
    setProperty(AppRouter::kRefusesBack, true);
    // Moves `services` away, so everything below reads them through `s`, the state's own copy. The
    // base class took its part before the move.
    _state = new HomeWelcomeViewState(std::move(services), this);
    const HomeServices& s = _state->services();

    auto* row = new QHBoxLayout(body());
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _rail = new HomeSideRail(*_state, body());
    row->addWidget(_rail);
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    row->addLayout(column, 1);

    _searchBar =
        new PhoneAppbar(std::make_unique<PhoneAppBarState>(s.views, _state->contactsViewControllerMixin(),
                                                           _state->phoneTab(), s.contacts, texts()),
                        body());
    column->addWidget(_searchBar);
    _pages = new QStackedWidget(body());
    _pages->setObjectName(QStringLiteral("homePages"));
    column->addWidget(_pages, 1);
    // Needs both `_searchBar` and `_pages`, since it ties the search's drop-down to the dial pad's
    // keyboard.
    _buildPages(profilePage);

    // The callback holds a `QPointer`, so a call view that outlasts the page gives the focus to
    // nobody.
    CallViewServices callView{
        CallScreenServices{s.calls, s.shell.timers, s.devices, &s.contacts, s.shell.locale}, &s.views,
        [self = QPointer<HomeWelcomePage>(this)] {
            if (self) self->_focusDialPad();
        }};
    _callView = new HomeCallView(std::move(callView), *this);
    _concurrentDialog = new ConcurrentCallDialog(_state->concurrentCalls(), *this, texts(), this);

    connect(_state, &HomeWelcomeViewState::pageChanged, this, &HomeWelcomePage::_showPage);
    // A press on the rail takes the focus on its way; the dial pad's page gives it to the
    // number field again, also when the page was already shown.
    connect(_rail, &HomeSideRail::itemTapped, this, &HomeWelcomePage::_focusDialPad);
    connect(_state, &HomeWelcomeViewState::message, this,
            [this](const QString& text) { CustomSnackBar::show(this, text); });
    connect(_state, &HomeWelcomeViewState::dialogRequested, this, &HomeWelcomePage::_showDialog);
    // Comes after the connections, so that a message, dialog or page change sent during the start
    // is not lost.
    _state->initState();
    // Shows the current page even if the start sent no `pageChanged`.
    _showPage(_state->currentIndex());
}

// These deletions run before the base classes delete the remaining children, `_state` among them.
// A new widget that uses the state's controllers while being destroyed belongs here too.
HomeWelcomePage::~HomeWelcomePage() {
    // The dialog and the pages hold the state's controllers; they go first.
    delete _concurrentDialog;
    delete _callView;
    delete _pages;
    delete _searchBar;
}

// The order of the `addWidget` calls is the page index: 0 dial pad, 1 Recent, 2 voice messages, 3
// contacts, 4 account. Inserting a page elsewhere than at the end shifts the indexes used by
// `_showPage` and the refresher below.
void HomeWelcomePage::_buildPages(const ProfilePageFactory& profilePage) {
    const HomeServices& s = _state->services();
    const QPointer<HomeWelcomeViewState> state(_state);
    // Copied into the three lists that can place a call. It watches the state by `QPointer`, and
    // the call runs detached, so the list does not wait for it.
    CallFromContact callFromContact = [state](const QString& number, const QString& name) {
        if (state) runDetached(state->callFromContact(number, name), QStringLiteral("a call from a list"));
    };

    _phonePage = new PhoneTabView(_state->phoneTab(), _pages);
    _pages->addWidget(_phonePage);
    // The search's drop-down leaves the dial pad's keys free in a small window.
    _searchBar->setDropDownFloor(_phonePage->body()->keyboard());

    _recentPage = new CallHistoryPage(
        CallHistoryServices{s.history, s.profiles, s.shell.storage, callFromContact, &s.calls},
        s.shell.locale, _pages);
    _pages->addWidget(_recentPage);

    const L10n& t = texts();
    CallSession& calls = s.calls;
    // A player factory handed in with the services takes precedence; otherwise one built on
    // `MpvAudioPlayer` is used, with a network fetcher only if a network was given.
    VoicemailPlayerServices players{s.shell.session,
                                    s.voicemails,
                                    s.shell.timers,
                                    s.makePlayer ? s.makePlayer : AudioPlayerFactory([network = s.network] {
                                        MpvAudioPlayer::Options options;
                                        if (network) options.fetch = networkFetcher(*network);
                                        return std::static_pointer_cast<AudioPlayer>(
                                            std::make_shared<MpvAudioPlayer>(std::move(options)));
                                    }),
                                    [&calls] { return bool(calls.displayedCall()); },
                                    [this](const QString& text) { CustomSnackBar::show(this, text); },
                                    t.impossibleToStartAudioDuringACall(),
                                    t.unableToPlayTheVoiceMessage()};
    _voicemailPage = new PhoneVoicemailHistory(
        VoicemailHistoryServices{std::move(players), &s.views, callFromContact}, s.shell.locale, _pages);
    _pages->addWidget(_voicemailPage);
    // With a factory handed in, libmpv is not preloaded.
    if (!s.makePlayer) {
        // libmpv, the voice messages' player, is opened once this page is first shown,
        // on a turn after it: the first play does not wait for it, and a user who never
        // looks at the voice messages never loads it.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(_pages, &QStackedWidget::currentChanged, this,
                        [once, pages = _pages, page = _voicemailPage, &timers = s.shell.timers](int) {
                            // Changes to other pages leave the connection in place.
                            if (pages->currentWidget() != page) return;
                            // The connection exists only after the lambda that has to cut it was
                            // made, so both share the handle through `once`. Cutting it here makes
                            // the preload a single event.
                            QObject::disconnect(*once);
                            timers.setTimeout(0, [] { preloadVoicemailBackend(); });
                        });
    }

    _contactsPage = new ContactsView(s.contacts, _state->contactsViewControllerMixin(), t, _pages);
    _contactsPage->state().setCallHandler(callFromContact);
    _pages->addWidget(_contactsPage);

    _accountPage = profilePage ? profilePage(*_state, _pages) : nullptr;
    // A missing factory, or one that returns nothing, still yields an empty page, so index 4
    // exists.
    if (!_accountPage) _accountPage = new QWidget(_pages);
    // A name set by the factory is kept; the default fills only an empty one.
    _accountPage->setObjectName(_accountPage->objectName().isEmpty() ? QStringLiteral("accountPage")
                                                                     : _accountPage->objectName());
    _pages->addWidget(_accountPage);

    // The search text filters the lists; the search bar's refresh reaches Recent and
    // Voice Messaging.
    ContactsViewController& search = _state->contactsViewControllerMixin();
    // The page is the connection's context, so the connection ends with it and the plain pointer
    // in the lambda is not used afterwards.
    connect(&search, &ContactsViewController::searchTextChanged, _recentPage,
            [page = _recentPage](const QString& text) { page->state().setSearchText(text); });
    connect(&search, &ContactsViewController::searchTextChanged, _voicemailPage,
            [page = _voicemailPage](const QString& text) { page->state().setSearchText(text); });
    // The refresher is kept by the phone tab's controller, which belongs to the state and outlives
    // the pages, hence the `QPointer`s. Indexes other than 1 and 2 do nothing.
    _state->phoneTab().setPageRefresher(
        [recent = QPointer<CallHistoryPage>(_recentPage),
         voicemail = QPointer<PhoneVoicemailHistory>(_voicemailPage)](int index) {
            if (index == 1 && recent) recent->state().refreshOrGetNextCallHistory(true);
            if (index == 2 && voicemail) voicemail->state().refreshVoicemailList();
        });
}

void HomeWelcomePage::_showPage(int index) {
    // An index outside the stack, such as -1 or 5 with five pages, leaves the current page in
    // place.
    if (index >= 0 && index < _pages->count()) _pages->setCurrentIndex(index);
    _focusDialPad();
}

// Does nothing unless the dial pad is the current page, so it can be called after any page change
// without taking the focus from another page. A minimised call view does not hold the focus back.
void HomeWelcomePage::_focusDialPad() {
    if (!_pages || _pages->currentWidget() != _phonePage) return;
    // A call screen over the pages keeps the keys for its keypad.
    if (_callView && _callView->isVisible() && !_state->services().calls.isCallMinimized()) return;
    _state->phoneTab().numberFocusNode().requestFocus();
}

void HomeWelcomePage::_showDialog(const QString& title, const QString& text, const QString& button) {
    // One dialog is open at a time: a new request closes the former one before `_dialog` is
    // overwritten, as its handle would otherwise be lost.
    if (_dialog.isOpen()) _dialog.close();
    DialogCardContent content;
    content.objectName = QStringLiteral("homeDialog");
    content.title = title;
    content.text = text;
    // The card lives in the window's overlay: the page may go first.
    content.buttons.push_back({button, QStringLiteral("dialogOk"), [self = QPointer<HomeWelcomePage>(this)] {
                                   if (self) self->_dialog.close();
                               }});
    _dialog = openDialog(*this, std::move(content));
}

} // namespace calvoro
