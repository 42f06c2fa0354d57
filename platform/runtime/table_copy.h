#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/call_site.h"

namespace platform {

class Workspace;

// The operations that move a structure or records from one table to
// another, for Runtime (see runtime.h for what each promises). Each works on
// the selected area of `ws`, uses its private area for the other table, and
// reports its failures through `ws`.

// The structure of the selected table into a new structure table `name`.
bool CopyStructure(Workspace& ws, std::string_view name, const CallSite& where);
// An empty structure table `name`, left open in the selected area.
bool CreateStructure(Workspace& ws, std::string_view name,
                     const CallSite& where);
// Table `name` from the structure table open in the selected area.
bool CreateFrom(Workspace& ws, std::string_view name, const CallSite& where);
// Every record of table `name` appended to the selected table.
bool AppendFrom(Workspace& ws, std::string_view name, const CallSite& where);
// The visible records of the selected table into a new table `name`.
bool CopyTo(Workspace& ws, std::string_view name,
            const std::vector<std::string>& fields, const CallSite& where);

}  // namespace platform
