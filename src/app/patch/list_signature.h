#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/patch/patch_list.h"

namespace velk {

class CancelToken;

// The studio's Ed25519 key this build was made with (the raw 32 bytes), or nothing for a build
// without one, whose lists go by their https source alone.
const std::optional<QByteArray>& studioPublicKey();

// Why a patch list is not the studio's: its signature is missing, bad or another key's, or an
// entry names no content hash (without one, the signature would not cover that file's bytes).
// Nothing when the list may be used.
std::optional<QString> signedListRefusal(const PatchList& list, const QByteArray& signature,
                                         const QByteArray& publicKey);

// Fetches the detached signature published beside the list ("<list address>.sig", the raw 64
// bytes, from a trusted source only) and checks the list against it as above. A signature
// that cannot be fetched refuses the list too: the reason says which.
QCoro::Task<std::optional<QString>> checkSignedList(QString listUrl, PatchList list, QByteArray publicKey,
                                                    std::shared_ptr<CancelToken> cancelToken);

} // namespace velk
