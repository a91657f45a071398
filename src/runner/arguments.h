#pragma once

#include <QStringList>

namespace calvoro {

// The application's entry arguments from the program's own (without the program
// itself): unchanged, plus one "--tel=" argument for the first one that starts with
// "tel:" in any case, made of "--tel=" and that argument alone. An argument that only
// holds "tel:" further in ("hotel:x") adds none; a second link is not glued to the
// first. (A desktop gives the link as one argument of its own.)
QStringList entryArguments(const QStringList& programArguments);

} // namespace calvoro
