# Copies TEMPLATE to TARGET unless TARGET (or a write-ahead log of an earlier TARGET) exists:
# an existing database may hold records, and a left-over log belongs to it.
if(NOT EXISTS "${TARGET}" AND NOT EXISTS "${TARGET}-wal" AND NOT EXISTS "${TARGET}-journal")
    file(COPY_FILE "${TEMPLATE}" "${TARGET}")
endif()
