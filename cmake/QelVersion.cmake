# qel_embed_version(<target> VERSION a.b.c.d [DESCRIPTION text])
# Placeholder until the version note generator lands.
function(qel_embed_version target)
endfunction()
