#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"

namespace Velmar {

const unistring DBPrivilegeExtensions::kBuiltInExtensions[kBuiltInExtensionCount] = {
    u"qnwebloom", u"qnxdbc",           u"qnapp",       u"qnreauthenticate10", u"qnxml",
    u"qnphp",     u"qnextscriptaccess", u"qnurlscript", u"qnrest",             u"qnodata"};

}  // namespace Velmar
