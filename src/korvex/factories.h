// One factory per resource and data-source type of the provider. Each is
// defined in the source file of its type; provider.cpp registers them.
#pragma once

#include <memory>

#include "host/resource.h"

namespace korvex {

// Resources.
std::unique_ptr<host::Resource> newAccessGroupProjectResource();
// Ownership passes to the caller through the unique_ptr. A factory declared here but defined
// nowhere in namespace korvex fails at link time once it is called, not at compile time.
std::unique_ptr<host::Resource> newAccessGroupResource();
std::unique_ptr<host::Resource> newAliasResource();
std::unique_ptr<host::Resource> newAttackChallengeModeResource();
std::unique_ptr<host::Resource> newCustomEnvironmentResource();
std::unique_ptr<host::Resource> newDNSRecordResource();
std::unique_ptr<host::Resource> newDeploymentResource();
std::unique_ptr<host::Resource> newZelkonItemResource();
std::unique_ptr<host::Resource> newZelkonResource();
std::unique_ptr<host::Resource> newZelkonSchemaResource();
// Zelkon tokens come in three kinds, a resource, a data source and an ephemeral resource, each
// with its own factory.
std::unique_ptr<host::Resource> newZelkonTokenResource();
std::unique_ptr<host::Resource> newFirewallConfigResource();
std::unique_ptr<host::Resource> newFirewallBypassResource();
// Access is granted on create and revoked on delete; a change has to replace it, since its update
// only reports an error.
std::unique_ptr<host::Resource> newIntegrationProjectAccessResource();
std::unique_ptr<host::Resource> newLogDrainResource();
std::unique_ptr<host::Resource> newProjectDeploymentRetentionResource();
std::unique_ptr<host::Resource> newProjectDomainResource();
// Differs from the next factory's name by one letter, and both return the same type, so
// registering one in place of the other still compiles.
std::unique_ptr<host::Resource> newProjectEnvironmentVariableResource();
std::unique_ptr<host::Resource> newProjectEnvironmentVariablesResource();
std::unique_ptr<host::Resource> newProjectMembersResource();
std::unique_ptr<host::Resource> newProjectResource();
std::unique_ptr<host::Resource> newSharedEnvironmentVariableResource();
// Covers one project's link to a shared variable that must already exist; destroying it leaves the
// variable and its other projects in place.
std::unique_ptr<host::Resource> newSharedEnvironmentVariableProjectLinkResource();
std::unique_ptr<host::Resource> newTeamConfigResource();
std::unique_ptr<host::Resource> newTeamMemberResource();
std::unique_ptr<host::Resource> newWebhookResource();
std::unique_ptr<host::Resource> newMicrofrontendGroupResource();
std::unique_ptr<host::Resource> newMicrofrontendGroupMembershipResource();

// Data sources.
std::unique_ptr<host::DataSource> newAccessGroupDataSource();
// C++ cannot overload on return type alone, so the Resource or DataSource suffix is what keeps the
// two factories of one subject apart.
std::unique_ptr<host::DataSource> newAccessGroupProjectDataSource();
std::unique_ptr<host::DataSource> newAliasDataSource();
std::unique_ptr<host::DataSource> newAttackChallengeModeDataSource();
std::unique_ptr<host::DataSource> newCustomEnvironmentDataSource();
std::unique_ptr<host::DataSource> newDeploymentDataSource();
std::unique_ptr<host::DataSource> newZelkonDataSource();
std::unique_ptr<host::DataSource> newZelkonItemDataSource();
std::unique_ptr<host::DataSource> newZelkonSchemaDataSource();
std::unique_ptr<host::DataSource> newZelkonTokenDataSource();
// Has no resource counterpart here: the code is only read, for an endpoint to return in its
// x-korvex-verify header.
std::unique_ptr<host::DataSource> newEndpointVerificationDataSource();
std::unique_ptr<host::DataSource> newFileDataSource();
std::unique_ptr<host::DataSource> newLogDrainDataSource();
std::unique_ptr<host::DataSource> newPrebuiltProjectDataSource();
std::unique_ptr<host::DataSource> newProjectDataSource();
std::unique_ptr<host::DataSource> newProjectDeploymentRetentionDataSource();
std::unique_ptr<host::DataSource> newProjectDirectoryDataSource();
std::unique_ptr<host::DataSource> newProjectMembersDataSource();
std::unique_ptr<host::DataSource> newSharedEnvironmentVariableDataSource();
std::unique_ptr<host::DataSource> newTeamConfigDataSource();
std::unique_ptr<host::DataSource> newTeamMemberDataSource();
std::unique_ptr<host::DataSource> newMicrofrontendGroupDataSource();
std::unique_ptr<host::DataSource> newMicrofrontendGroupMembershipDataSource();

// Ephemeral resources.
std::unique_ptr<host::EphemeralResource> newZelkonTokenEphemeralResource();

}  // namespace korvex
