#pragma once
// The program's services in their start order: a feature joins the program with its line here.
// The list stops them in reverse order.

#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/service/service_list.hpp"

namespace kst::desktop::app {

// `state` and `parts` hold what the services still borrow from the shell; both outlive the list.
// The list's context holds the platform (program_platform_fill) and the data folder the internet
// transfers keep their resume records in.
void program_services_add(service::ServiceList& list, AppState& state, const AppCommandParts& parts);

// Fills what `context` lacks of the platform, builds the list over it, starts it, joins it to the settings store and
// hands the running services' command families to `parts`; fails as ServiceList::start does.
Result<std::unique_ptr<service::ServiceList>> program_services_start(service::ServiceContext context, AppState& state,
                                                                     AppCommandParts& parts);

}  // namespace kst::desktop::app
