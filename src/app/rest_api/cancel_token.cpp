#include "app/rest_api/cancel_token.h"

namespace velk {

void CancelToken::cancel()
{
    if (m_cancelled) {
        return;
    }
    m_cancelled = true;
    emit cancelled();
}

} // namespace velk
