#include "Velmar/DBEngine/Session/DBPassword.h"

namespace Velmar {

std::atomic<uint32_t> DBPassword::sSeed{0};

}  // namespace Velmar
