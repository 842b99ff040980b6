resource "korvex_dns_record" "a" {
  domain = "example.com"
  name   = "www"
  type   = "A"
  value  = "192.0.2.10"
  ttl    = 60
}

resource "korvex_dns_record" "mx" {
  domain      = "example.com"
  name        = ""
  type        = "MX"
  value       = "mail.example.com."
  mx_priority = 10
}

resource "korvex_dns_record" "srv" {
  domain = "example.com"
  name   = "_sip._tcp"
  type   = "SRV"

  srv = {
    port     = 5060
    priority = 10
    target   = "sip.example.com."
    weight   = 60
  }
}
