/* A library the preloader can really load; the symbol lets a test see it process-wide. */
int halvarune_probe_answer(void)
{
    return 42;
}
