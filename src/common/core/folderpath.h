#pragma once

#include <QString>

namespace counsel {

// Resolves a path built from data or typed input under `folder`. Returns "" when the result
// would lie outside the folder (a "..", an absolute path, or a link that leads elsewhere), so
// that no name part can reach a file the folder does not hold. Windows separators stored by
// older terminals count as folder separators.
QString PathInsideFolder(const QString& folder, const QString& relative);

// The file of a candidate's stored photo path under the photo root, or "" when the path is empty
// or would lead outside that folder.
QString CandidatePhotoPath(const QString& photoRoot, const QString& photoPath);

// A client installed from the package runs from /usr/bin, where no operator may write and
// where the folders beside the program (saved documents, the photos above it) do not exist:
// for such a program folder the folder of the operator's own data takes their place
// ($XDG_DATA_HOME/counsel, by default ~/.local/share/counsel). Empty for a program run from a
// folder of its own (the tree, a copied installation), whose folders stay beside it.
QString InstalledDataFolder(const QString& programFolder);

} // namespace counsel
