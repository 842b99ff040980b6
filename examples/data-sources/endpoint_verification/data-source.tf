# The code that an endpoint returns in the x-korvex-verify header before a
# log drain or webhook may send to it.
data "korvex_endpoint_verification" "example" {}

output "verification_code" {
  value = data.korvex_endpoint_verification.example.verification_code
}
