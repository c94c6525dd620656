#pragma once

// Where the per-user INI settings file lies. Call once the organisation and application names are set
// and before any settings object is created: the file then lies inside the organisation folder above
// the application data folder, the folder that the cache manager measures and clears.
namespace SettingsLocation {

void placeInOrganisationFolder();

} // namespace SettingsLocation
