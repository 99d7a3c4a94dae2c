# Area files whose own helper names (in an unnamed namespace, static, or a macro) clash with another
# file's of the same area compile on their own. A new file can move the batches: a clash then shows
# as a redefinition or ambiguity error, and one of the two files goes on this list.
set(QUORVANTA_AREA_BATCH_EXCLUDED
    src/backends/azure/azure_blob_client.cpp
    src/backends/s3/s3_backend.cpp
    src/backends/s3/s3_storage.cpp
    src/backends/ssh/ssh_base.cpp
    src/backends/webdav/webdav_backend.cpp
    src/backends/website/website_backend.cpp
    src/copy/copy_progress.cpp
    src/copy/own_copy_loop.cpp
    src/copy/partial_update_decision.cpp
    src/copy/partial_update_state.cpp
    src/copy/remote_checksum_answer.cpp
    src/copy/remote_transfer.cpp
    src/copy/restore_stages.cpp
    src/copy/retries.cpp
    src/copy/zip_packages.cpp
    src/database/ibo_binary_data.cpp
    src/filesystem/path_variables.cpp
    src/filesystem/zip_component.cpp
    src/foundation/error_output.cpp
    src/foundation/localization.cpp
    src/foundation/protocol_log.cpp
    src/foundation/question_host.cpp
    src/foundation/system_info.cpp
    # Uses the MD5 helper of the layer above; kept apart so programs that link only this layer
    # (the shadow-copy helper) do not pull it in.
    src/platform/http_send.cpp
    src/prep/folder_listing.cpp
    src/prep/folder_matching.cpp
    src/prep/merge_level.cpp
    src/prep/merge_walk.cpp
    src/prep/mirror_passes.cpp
    src/prep/moved_items.cpp
    src/prep/pair_decision.cpp
    src/prep/prep_checks.cpp
    src/prep/prep_sequence.cpp
    src/prep/preview_data.cpp
    src/prep/real_paths.cpp
    src/prep/realtime_entries.cpp
    src/prep/remote_listing_request.cpp
    src/prep/remote_listing_traverse.cpp
    src/prep/rename_conflicts.cpp
    src/prep/share_connections.cpp
    src/prep/vestrel_check.cpp
    src/prep/walker_creation.cpp
    src/profile/options_string_reader.cpp
    src/remote/walker_connect.cpp
    src/remote/walker_progress.cpp
    src/remote/walker_retries.cpp
    src/remote/walker_timezones.cpp
    src/remote/walker_transfers.cpp
    src/run/copy_passes.cpp
    src/run/external_tool_manager.cpp
    src/run/file_delete.cpp
    src/run/file_move.cpp
    src/run/links_and_shares.cpp
    src/run/older_versions.cpp
    src/run/package_resume.cpp
    src/run/precopy_check.cpp
    src/run/remote_checksums.cpp
    src/run/sync_email_digest.cpp
    src/run/sync_email_send.cpp
    src/run/verification.cpp
)
list(TRANSFORM QUORVANTA_AREA_BATCH_EXCLUDED PREPEND ${PROJECT_SOURCE_DIR}/)

# The same for the window libraries.
set(QUORVANTA_WINDOW_BATCH_EXCLUDED
    src/app/window/profile_editor_support.cpp
    src/app/window/profile_management.cpp
    src/app/window/scheduler_page.cpp
    src/app/window/scheduler_page_service.cpp
    src/app/window/scheduler_page_shutdown.cpp
    src/app/window/wizard_pages.cpp
    src/dialogs/preview_plan.cpp
    src/dialogs/preview_tree.cpp
    src/dialogs/profile_settings_checks.cpp
    src/dialogs/profile_settings_rules.cpp
    src/dialogs/program_options.cpp
    src/dialogs/remote_settings_pages.cpp
    src/dialogs/restore_wizard.cpp
    src/dialogs/run_questions.cpp
    src/dialogs/vestrel_dialog.cpp
    src/ui/email_override_dialog.cpp
    src/ui/logon_dialog.cpp
    src/ui/text_dialog.cpp
)
list(TRANSFORM QUORVANTA_WINDOW_BATCH_EXCLUDED PREPEND ${PROJECT_SOURCE_DIR}/)
