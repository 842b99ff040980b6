"""The two public lists read without a token: frameworks and function regions.

Both live in the store ("frameworks" keyed by slug, "regions" keyed by region
ID) so that a test can seed more entries or change capabilities.
"""

from .web import ok

FRAMEWORKS = [
    ("solidstart", "SolidStart"), ("vite", "Vite"), ("remix", "Remix"), ("astro", "Astro"),
    ("sveltekit", "SvelteKit"), ("sveltekit-1", "SvelteKit (v1)"), ("nuxtjs", "Nuxt.js"),
    ("create-react-app", "Create React App"), ("gatsby", "Gatsby"), ("hugo", "Hugo"),
    ("angular", "Angular"), ("vue", "Vue.js"), ("ember", "Ember.js"), ("svelte", "Svelte"),
    ("preact", "Preact"), ("solidstart", "SolidStart"), ("docusaurus-2", "Docusaurus (v2)"),
    ("eleventy", "Eleventy"), ("hexo", "Hexo"), ("jekyll", "Jekyll"), ("redwoodjs", "RedwoodJS"),
    ("storybook", "Storybook"), ("hydrogen", "Hydrogen"), ("other", "Other"),
]

_ALL_CAPS = ["V2_DEPLOYMENT_CREATE", "EDGE_FUNCTIONS", "BUILDS"]

REGIONS = {
    "iad1": _ALL_CAPS, "sfo1": _ALL_CAPS, "cdg1": _ALL_CAPS, "hnd1": _ALL_CAPS,
    "fra1": _ALL_CAPS, "lhr1": _ALL_CAPS, "syd1": _ALL_CAPS, "gru1": _ALL_CAPS,
    "bom1": _ALL_CAPS, "sin1": _ALL_CAPS, "dub1": _ALL_CAPS, "arn1": _ALL_CAPS,
    "pdx1": _ALL_CAPS, "cle1": _ALL_CAPS, "icn1": _ALL_CAPS, "hkg1": _ALL_CAPS,
    # Edge-only regions: no deployment creation.
    "kix1": ["EDGE_FUNCTIONS"],
    "cpt1": ["EDGE_FUNCTIONS", "BUILDS"],
}


def list_frameworks(req, store):
    with store.lock:
        items = list(store.collection("frameworks").values())
    return ok(items)


def list_regions(req, store):
    with store.lock:
        regions = {rid: {"caps": list(r.get("caps", []))} for rid, r in store.collection("regions").items()}
    return ok(regions)


def seed(store):
    for slug, name in FRAMEWORKS:
        store.put("frameworks", {"slug": slug, "name": name, "website": f"https://{slug}.example"}, key=slug)
    for rid, caps in REGIONS.items():
        store.put("regions", {"id": rid, "caps": list(caps)}, key=rid)


ROUTES = [
    ("GET", r"/v1/frameworks", list_frameworks, {"auth": False}),
    ("GET", r"/v1/regions", list_regions, {"auth": False}),
]
