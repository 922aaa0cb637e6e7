// One instantiation of the generic reader per body shape the service sends.

#include "json/decode_impl.hpp"
#include "models/models.hpp"

namespace corv::json {

using namespace corv::models;

#define CORV_DECODE(...) \
  template Result<__VA_ARGS__, Error> decode<__VA_ARGS__>(std::string_view, __VA_ARGS__);

CORV_DECODE(MeResponse)
CORV_DECODE(std::vector<TeammateResponse>)
CORV_DECODE(std::vector<ProjectModel>)
CORV_DECODE(std::vector<NewSshKeyModel>)
CORV_DECODE(GetInstancesResponse)
CORV_DECODE(std::vector<InstanceTypeModel>)
CORV_DECODE(GetBidsResponse)
CORV_DECODE(BidModel)
CORV_DECODE(std::vector<AuctionModel>)
CORV_DECODE(KubernetesClusterModel)
CORV_DECODE(std::vector<KubernetesClusterModel>)
CORV_DECODE(BillingCheckResponse)
CORV_DECODE(HttpValidationError)
// Single records of the list shapes, for callers and tests that read one.
CORV_DECODE(TeammateResponse)
CORV_DECODE(ProjectModel)
CORV_DECODE(NewSshKeyModel)
CORV_DECODE(InstanceModel)
CORV_DECODE(InstanceTypeModel)
CORV_DECODE(AuctionModel)
CORV_DECODE(LaunchSpecificationModel)
CORV_DECODE(ValidationError)
CORV_DECODE(LocationInner)

#undef CORV_DECODE

}  // namespace corv::json
