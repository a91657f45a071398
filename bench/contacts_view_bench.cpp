// The Contacts page over a large customer's directory (30,000 entries): the filter's
// time per keystroke as a user types a name and a number (the list must follow within
// a frame, 16 ms), and the time to scroll the list by one page and paint it.
#include "views/contacts/contact_card_delegate.h"
#include "views/contacts/contacts_filter_proxy.h"
#include "views/contacts/contacts_list_model.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>

#include <random>

namespace {

using namespace calvoro;

constexpr int kContacts = 30000;

QList<EntrepriseContact> directory() {
    std::mt19937 random(20261217);
    const QStringList first = {"Jean", "Anne", "Marc", "Hélène", "Paul", "Claire", "Louis", "Sophie"};
    const QStringList last = {"Martin", "Bernard", "Dubois", "Thomas",
                              "Robert", "Richard", "Petit",  "Durand"};
    QList<EntrepriseContact> out;
    out.reserve(kContacts);
    const auto number = [&](const char* prefix) {
        QString n = QString::fromLatin1(prefix);
        for (int pair = 0; pair < 4; ++pair)
            n += QStringLiteral(" %1").arg(int(random() % 100), 2, 10, QLatin1Char('0'));
        return n;
    };
    for (int i = 0; i < kContacts; ++i) {
        EntrepriseContact c;
        c.id = i + 1;
        c.firstname = first[int(random() % first.size())];
        c.name = last[int(random() % last.size())] + QString::number(i);
        c.displayName = *c.firstname + QLatin1Char(' ') + *c.name;
        c.email = c.firstname->toLower() + QStringLiteral(".") + c.name->toLower() +
                  QStringLiteral("@example.test");
        c.phones = {number("+33 1"), number("01")};
        c.mobiles = {number(i % 2 ? "+33 6" : "07")};
        out.append(c);
    }
    return out;
}

ContactsListModel& model() {
    static ContactsListModel* m = [] {
        auto* made = new ContactsListModel();
        made->setContacts(directory());
        return made;
    }();
    return *m;
}

// One keystroke after another, as typed: each is one filter pass over the directory.
void BM_FilterPerKeystroke(benchmark::State& state, QString typed) {
    ContactsFilterProxy proxy(model());
    qsizetype keys = 0;
    for (auto _ : state) {
        for (qsizetype n = 1; n <= typed.size(); ++n)
            proxy.setFilterText(typed.left(n));
        keys += typed.size();
        benchmark::DoNotOptimize(proxy.rowCount());
        state.PauseTiming();
        proxy.setFilterText(QString());
        state.ResumeTiming();
    }
    // Seconds per keystroke (printed with its SI prefix: "1.2m" is 1.2 ms).
    state.counters["per_keystroke"] =
        benchmark::Counter(double(keys), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_FilterPerKeystroke, name, QStringLiteral("claire dub"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FilterPerKeystroke, number, QStringLiteral("0612"))->Unit(benchmark::kMillisecond);

// The text cleared at once (the clear button): every entry shows again.
void BM_FilterCleared(benchmark::State& state) {
    ContactsFilterProxy proxy(model());
    for (auto _ : state) {
        state.PauseTiming();
        proxy.setFilterText(QStringLiteral("claire"));
        state.ResumeTiming();
        proxy.setFilterText(QString());
        benchmark::DoNotOptimize(proxy.rowCount());
    }
}
BENCHMARK(BM_FilterCleared)->Unit(benchmark::kMillisecond);

// A page down and the viewport painted, from the top to the bottom of the list.
void BM_ScrollOnePage(benchmark::State& state) {
    ContactsFilterProxy proxy(model());
    QListView list;
    list.resize(500, 750);
    list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list.setUniformItemSizes(false);
    ContactCardDelegate delegate({.expandable = true, .showSync = true, .showNumber = true}, nullptr);
    list.setItemDelegate(&delegate);
    list.setModel(&proxy);
    list.show();
    QScrollBar* bar = list.verticalScrollBar();
    while (bar->maximum() == 0)
        QApplication::processEvents();
    for (auto _ : state) {
        int next = bar->value() + bar->pageStep();
        if (next > bar->maximum()) next = 0;
        bar->setValue(next);
        // Drawn for real: an offscreen window is never exposed, so repaint() would skip it.
        benchmark::DoNotOptimize(list.viewport()->grab());
    }
}
BENCHMARK(BM_ScrollOnePage)->Unit(benchmark::kMillisecond);

} // namespace
