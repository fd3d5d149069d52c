#pragma once

#include <QString>

#include "app/app_preference/app_preference.h"
#include "app/module/auth.h"
#include "app/module/signed_lists.h"
#include "support/wait.h"

namespace velk::test {

// The launcher as one that has taken no signed list in any environment yet: a higher sequence or a
// new key that one test made it take does not follow it into the next.
inline void forgetSignedLists()
{
    for (const QString& environment : AuthModule::environments()) {
        for (const SignedListKind kind : {SignedListKind::launcher, SignedListKind::client}) {
            test::waitFor(AppPreference::instance().removeValue(SignedLists::settingKey(environment, kind)));
        }
    }
}

} // namespace velk::test
