data "korvex_zelkon_item" "example" {
  id  = "zlk_xxxxxxxxxxxxxxxxxxxxxxxx"
  key = "new-checkout"
}

output "flag" {
  value = jsondecode(data.korvex_zelkon_item.example.value)
}
