# An area's files compile in batches, so a file's own helpers (in an unnamed namespace, static, or a
# macro) must not share a name with another file's of the same area: a clash shows as a
# redefinition or ambiguity error, and the newer file's helper then takes a name of its own (its
# file's name in front). The files below compile on their own.
set(QUORVANTA_AREA_BATCH_EXCLUDED
    src/database/ibo_binary_data.cpp
    # Uses the MD5 helper of the layer above; kept apart so programs that link only this layer
    # (the shadow-copy helper) do not pull it in.
    src/platform/http_send.cpp
    src/profile/options_string_reader.cpp
    src/run/copy_passes.cpp
)
list(TRANSFORM QUORVANTA_AREA_BATCH_EXCLUDED PREPEND ${PROJECT_SOURCE_DIR}/)

# The same for the window libraries (none compile on their own today).
set(QUORVANTA_WINDOW_BATCH_EXCLUDED)
